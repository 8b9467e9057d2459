// The fixture of the sync tests that need accounts of their own on a test
// server: one server per test, accounts made on it with their workspaces
// and their sync side (not started: tests run passes, steps and operations
// themselves), calls run on `io` on a thread of the fixture, the server's
// scripted faults and request log, and a team space made directly on the
// server.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync_test {

class ServerAccounts : public ::testing::Test {
 protected:
  template <class Factory>
  auto run(Factory make) {
    return boost::asio::co_spawn(io, std::move(make), boost::asio::use_future).get();
  }
  void SetUp() override {
    auto p = ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    io_thread = std::thread([this] { io.run(); });
    admin = std::make_unique<TestClient>(server->port, server->pin);
  }
  void TearDown() override {
    accounts.clear();
    work.reset();
    if (io_thread.joinable()) io_thread.join();
  }

  // A new account on the server (its user name set locally when given);
  // its index. One that cannot be made (a full disk, the server gone)
  // fails the test fatally with the reason, so that a caller stops at
  // ASSERT_NO_FATAL_FAILURE, and gives `kNoAccount`.
  static constexpr std::size_t kNoAccount = static_cast<std::size_t>(-1);
  std::size_t add_account(const std::string& user_name = "") {
    auto device = create_account(io.get_executor(), pool.get_executor(), *server,
                                 dir.path() / ("a" + std::to_string(stores.size())));
    if (!device) return no_account("account not created: " + device.error().message);
    if (!user_name.empty()) {
      auto named = device->store->with_repo([&](repo::Repo& repo) { return repo.kv_set("user_name", user_name); });
      if (!named) return no_account("user name not stored: " + named.error().message);
    }
    stores.push_back(device->store);
    accounts.push_back(sync::SyncRunner::open(device->account, false));
    return accounts.size() - 1;
  }
  sync::SyncContext& context_of(std::size_t who) { return *accounts[who]->context(); }

  struct TeamSpace {
    crypto::SpaceKeys keys;
    crypto::RosterEntryDto genesis;
  };
  // The team space `space` made by `who` straight on the server: its
  // genesis entry (at time 5) and a random space key of epoch 0 sealed to
  // `who`. Nothing is cached or stored on `who`'s side.
  TeamSpace create_team_space(std::size_t who, const std::string& space) {
    sync::ServerAccount& account = *context_of(who).account;
    const crypto::UserKeys& keys = account.user_keys();
    TeamSpace out{*crypto::team::derive_space_keys(space, 0, crypto::random_secret<32>().bytes()),
                  crypto::genesis_roster_entry(keys, space, 5, 0)};
    proto::CreateSpaceRequest body{space, "team", out.genesis,
                                   *crypto::wrap_space_key(out.keys, keys.user_id, keys.box.public_key), std::nullopt};
    auto made = run([&]() { return transport::create_space(*account.transport(), account.token(), body); });
    EXPECT_TRUE(made) << made.error().message();
    return out;
  }

  // The route answers `status` with `body`, `times` times (0: until the
  // faults are cleared).
  void fault(const std::string& route, int status, const std::string& body, int times = 0) {
    json::Object f;
    f.set("route", route);
    f.set("kind", "status");
    f.set("status", std::int64_t{status});
    f.set("body", body);
    if (times > 0) f.set("times", std::int64_t{times});
    auto r = admin->call("POST", "/admin/faults", json::to_text(json::Value(std::move(f))), server->admin);
    ASSERT_TRUE(r && r->status / 100 == 2) << (r ? r->body : r.error().message);
  }
  void clear_faults() { (void)admin->call("DELETE", "/admin/faults", {}, server->admin); }
  // The routes of the requests logged since the last call, in order; the
  // log is emptied.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const json::Value& q : request_log().value_or(std::vector<json::Value>{}))
      out.push_back(*q.as_object()->find("route")->string_ptr());
    (void)admin->call("DELETE", "/admin/requests", {}, server->admin);
    return out;
  }
  // How many requests the server routed to "METHOD pattern"; -1 when the
  // log cannot be read.
  int requests_to(const std::string& method, const std::string& pattern) {
    auto log = request_log();
    if (!log) return -1;
    int n = 0;
    for (const json::Value& e : *log) {
      const json::Object* o = e.as_object();
      const json::Value* m = o ? o->find("method") : nullptr;
      const json::Value* route = o ? o->find("route") : nullptr;
      if (!m || !route || !route->is_string() || m->as_string() != method) continue;
      const std::string_view rt = *route->as_string();
      if (rt == pattern || rt == method + " " + pattern) ++n;
    }
    return n;
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::thread io_thread;
  boost::asio::thread_pool pool{2};
  plumwick::testing::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<TestClient> admin;
  std::vector<std::shared_ptr<account::LockedRepo>> stores;
  std::vector<std::shared_ptr<sync::SyncRunner>> accounts;

 private:
  static std::size_t no_account(const std::string& why) {
    [&] { FAIL() << why; }();
    return kNoAccount;
  }
  std::optional<std::vector<json::Value>> request_log() {
    auto r = admin->call("GET", "/admin/requests", {}, server->admin);
    if (!r) return std::nullopt;
    auto v = json::parse(r->body);
    const json::Value* list = v && v->as_object() ? v->as_object()->find("requests") : nullptr;
    if (!list || !list->as_array()) return std::nullopt;
    return *list->as_array();
  }
};

}  // namespace plumwick::sync_test
