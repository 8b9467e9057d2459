// Accounts of their own against one test server, each with its workspace,
// its sync side (not started: tests run passes and operations themselves)
// and a call of the `team_op` body as the command makes it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "crdt/json.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/teamops/team_op.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync::team_ops::testing {

namespace asio = boost::asio;

// Runs team operations of several accounts against one server process and turns each outcome into
// a value or an error code with its message, never both. Coroutines run on an io_context driven by
// a single thread, while the test thread waits for their futures. Adding an account appends to the
// lists of stores and accounts together, so one index serves both. A separate admin client plants
// faults in the server and reads back which requests it received.
struct OpAnswer {
  std::optional<json::Value> value;
  std::string code, message;
  bool ok() const { return value.has_value(); }
};

class TeamServer : public ::testing::Test {
 protected:
  // Blocks until the coroutine ends and rethrows what it throws. It must be called from the test
  // thread: on the io thread it would wait for work that only that thread can do.
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  void SetUp() override {
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    // The work guard keeps io.run() from returning while nothing is queued, so the thread stays
    // available between operations.
    io_thread = std::thread([this] { io.run(); });
    admin = std::make_unique<sync_test::TestClient>(server->port, server->pin);
  }
  void TearDown() override {
    // The order matters: the accounts are let go while the io thread still runs, then the guard is
    // released so that run() can return, and only then is the thread joined. Joining with the
    // guard still held would wait forever.
    accounts.clear();
    work.reset();
    io_thread.join();
  }

  // A new account on the server; its index.
  std::size_t add_account(const std::string& user_name = "") {
    // The number of stores so far names the directory, a0, a1 and so on, so accounts do not share
    // files.
    auto device = sync_test::create_account(io.get_executor(), pool.get_executor(), *server,
                                            dir.path() / ("a" + std::to_string(stores.size())));
    EXPECT_TRUE(device) << device.error().message;
    // Written before the account is opened below, so the name is in the store from the start.
    if (!user_name.empty())
      (void)device->store->with_repo([&](repo::Repo& repo) { return repo.kv_set("user_name", user_name); });
    stores.push_back(device->store);
    accounts.push_back(SyncAccount::open(device->account, false));
    return accounts.size() - 1;
  }

  OpAnswer op_as(const Account& account, const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    const std::string name = op_name_of(*v);
    auto r = run([&]() {
      return team_op_future(name, *v, OpEnv{account, io.get_executor(), pool.get_executor()});
    });
    if (r) return {std::move(*r), "", ""};
    return {std::nullopt, r.error().code(), r.error().message()};
  }
  OpAnswer op(std::size_t who, const std::string& text) { return op_as(accounts[who], text); }
  // The string value of a successful operation; fails the test otherwise.
  std::string text_of(const OpAnswer& a) {
    EXPECT_TRUE(a.ok()) << a.code << " " << a.message;
    return a.ok() && a.value->is_string() ? std::string(*a.value->as_string()) : "";
  }
  std::string user(std::size_t who) { return accounts[who]->account()->user_id(); }

  // Makes the server answer a route with the given status and body for a number of times. The
  // route is written with its method, such as "POST /v2/spaces/{space}/roster".
  void fault(const std::string& route, int status, const std::string& body, int times) {
    json::Object f;
    f.set("route", route);
    f.set("kind", "status");
    f.set("status", std::int64_t{status});
    f.set("body", body);
    f.set("times", std::int64_t{times});
    auto r = admin->call("POST", "/admin/faults", json::to_text(json::Value(std::move(f))), server->admin);
    // Integer division accepts the whole 2xx range: 204 / 100 is 2, 404 / 100 is 4.
    ASSERT_TRUE(r && r->status / 100 == 2);
  }
  // How many requests the server routed to "METHOD pattern".
  int requests_to(const std::string& method, const std::string& pattern) {
    auto r = admin->call("GET", "/admin/requests", {}, server->admin);
    // -1 tells a list that could not be read from a true count of 0.
    if (!r) return -1;
    auto v = json::parse(r->body);
    const json::Value* list = v && v->as_object() ? v->as_object()->find("requests") : nullptr;
    if (!list || !list->as_array()) return -1;
    int n = 0;
    for (const json::Value& e : *list->as_array()) {
      const json::Object* o = e.as_object();
      const json::Value* m = o ? o->find("method") : nullptr;
      const json::Value* route = o ? o->find("route") : nullptr;
      if (!m || !route || !route->is_string() || m->as_string() != method) continue;
      const std::string_view rt = *route->as_string();
      // The route may be recorded with or without its method, so both "/v2/spaces/{space}" and
      // "PATCH /v2/spaces/{space}" match.
      if (rt == pattern || rt == method + " " + pattern) ++n;
    }
    return n;
  }

  // Members are destroyed in reverse order, so accounts and stores go before the server, the
  // directory, the pool and the io_context they were made with. The guard must follow io, from
  // which it is initialized.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread io_thread;
  asio::thread_pool pool{2};
  plumwick::testing::TempDir dir;
  std::unique_ptr<sync_test::ServerProcess> server;
  std::unique_ptr<sync_test::TestClient> admin;
  std::vector<std::shared_ptr<account::LockedRepo>> stores;
  std::vector<std::shared_ptr<SyncAccount>> accounts;
};

}  // namespace plumwick::sync::team_ops::testing
