// Test support for the transport: a two-thread executor that runs one
// awaitable to its end, and a test server with its admin calls (faults and
// the request log).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "crdt/json/json.h"
#include "engine/crypto/pairing.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::transport::testing {

class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `a` on the runtime and waits (at most a minute) for its result.
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    std::promise<T> done;
    auto result = done.get_future();
    boost::asio::co_spawn(io_, std::move(a), [&done](std::exception_ptr e, T v) {
      if (e) done.set_exception(e);
      else done.set_value(std::move(v));
    });
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end within a minute";
      std::abort();
    }
    return result.get();
  }

 private:
  boost::asio::io_context io_{2};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// A started test server and an admin client for it.
struct Server {
  explicit Server(const std::vector<std::string>& args = {}) {
    auto p = sync_test::ServerProcess::start(args);
    if (!p) {
      ADD_FAILURE() << p.error().message;
      return;
    }
    process = std::move(*p);
    admin.emplace(process->port, process->pin);
  }
  const std::string& url() const { return process->url; }
  const std::string& pin() const { return process->pin; }

  void fault(const std::string& json) {
    auto r = admin->call("POST", "/admin/faults", json, process->admin);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 204) << r->body;
  }
  void clear_faults() { (void)admin->call("DELETE", "/admin/faults", {}, process->admin); }
  void clear_log() { (void)admin->call("DELETE", "/admin/requests", {}, process->admin); }
  // The log without the admin calls.
  json::Value log() {
    auto r = admin->call("GET", "/admin/requests", {}, process->admin);
    if (!r) return json::Value();
    auto v = json::parse(r->body);
    if (!v) return json::Value();
    json::Array kept;
    for (const json::Value& q : *(*v)["requests"].as_array())
      if (!(*q["target"].as_string()).starts_with("/admin/")) kept.push_back(q);
    json::Object out;
    out.insert("handshakes", (*v)["handshakes"]);
    out.insert("connections", (*v)["connections"]);
    out.insert("requests", std::move(kept));
    return out;
  }
  // "METHOD target" of every logged request.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const json::Value all = log();
    for (const json::Value& q : *all["requests"].as_array())
      out.push_back(std::string(*q["method"].as_string()) + " " + std::string(*q["target"].as_string()));
    return out;
  }
  std::string bootstrap_code() { return crypto::pairing::decode_pairing_code(process->bootstrap)->code; }
  sync_test::TestAccount account(const std::string& device = "d1") {
    return sync_test::create_account(*admin, bootstrap_code(), device);
  }

  std::unique_ptr<sync_test::ServerProcess> process;
  std::optional<sync_test::TestClient> admin;
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_port_url();

}  // namespace plumwick::transport::testing
