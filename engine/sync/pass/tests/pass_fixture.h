// An account's sync context on a real workspace in a temporary folder,
// with credentials made here (no server is reached), an io_context on a
// thread of its own and the log lines kept. Every context made here is
// halted at the end of the test: a task still parked in one of its signals
// would otherwise keep it alive.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/log.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/account.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/sync_runner.h"

namespace plumwick::sync::testing {

class LogLines final : public log::Backend {
 public:
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level level, std::string_view message) override {
    std::lock_guard lock(mu_);
    lines_.push_back({std::string(target), level, std::string(message)});
  }
  struct Line {
    std::string target;
    log::Level level;
    std::string message;
  };
  std::vector<Line> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  std::vector<std::string> messages(std::string_view target) {
    std::vector<std::string> out;
    for (const Line& l : take())
      if (l.target == target) out.push_back(l.message);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

// Credentials of a new user and device, pointing at a server that is not
// there.
inline proto::AccountCredentials offline_credentials() {
  crypto::UserKeys user = crypto::account::new_account_root();
  account::DeviceIdentity device = account::new_device_identity(user, "Laptop", "linux");
  proto::AccountCredentials c;
  c.user_id = user.user_id;
  c.device_id = device.device_id;
  c.device_name = "Laptop";
  c.platform = "linux";
  c.servers = {"https://127.0.0.1:9"};
  c.token = "t0ken";
  c.ars = account::stored_secret(user.ars);
  c.device_seed = account::stored_secret(device.key.seed());
  c.device_cert = device.cert;
  c.personal_space_id = "personal-1";
  return c;
}

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_backend(lines);
    auto r = repo::Repo::open(dir.path() / "ws", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
    io_thread = std::thread([this] { io.run(); });
    auto a = account::SyncAccount::open(io.get_executor(), store, offline_credentials());
    ASSERT_TRUE(a) << a.error().message;
    server_account = *a;
  }
  void TearDown() override {
    for (const std::weak_ptr<SyncContext>& made : contexts)
      if (auto ctx = made.lock()) ctx->halt();
    server_account.reset();
    work.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
    log::set_backend(nullptr);
  }

  std::shared_ptr<SyncContext> context(bool live = false, SyncStatus initial = {}) {
    return keep(std::make_shared<SyncContext>(server_account, live, std::move(initial)));
  }
  // A context with the status the workspace stores.
  std::shared_ptr<SyncContext> stored_context(bool live = false) {
    return keep(SyncRunner::new_context(server_account, live));
  }
  std::shared_ptr<SyncContext> keep(std::shared_ptr<SyncContext> ctx) {
    contexts.push_back(ctx);
    return ctx;
  }
  template <class Factory>
  auto run(Factory make) {
    return boost::asio::co_spawn(io, std::move(make), boost::asio::use_future).get();
  }
  template <class F>
  void with_repo(F&& f) {
    auto done = store->with_repo([&](repo::Repo& repo) -> Result<void> {
      f(repo);
      return {};
    });
    ASSERT_TRUE(done);
  }

  std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();
  plumwick::testing::TempDir dir;
  std::shared_ptr<account::LockedRepo> store;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::thread io_thread;
  std::shared_ptr<account::SyncAccount> server_account;
  std::vector<std::weak_ptr<SyncContext>> contexts;
};

}  // namespace plumwick::sync::testing
