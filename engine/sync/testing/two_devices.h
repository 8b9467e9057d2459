// The two-device fixture of the sync tests: two devices of one account
// against a sync test server of their own. `start_devices` starts the server,
// the threads that run `io`, and makes the devices: `first` creates the
// account in dir/a, `second` is paired to it in dir/b. A test fixture
// derives from it and takes what it needs of each device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/testing/temp_dir.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync_test {

// The unsent outbox rows of one document; a store that cannot be read fails
// the test.
inline std::int64_t outbox_rows(account::AccountStore& store, const std::string& doc) {
  auto rows = store.with_repo([&](repo::Repo& repo) {
    std::int64_t n = 0;
    for (const store::PendingRow& row : store::pending_outbox(repo.db(), -1).rows) n += row.doc_id == doc;
    return n;
  });
  EXPECT_TRUE(rows) << rows.error().message;
  return rows.value_or(-1);
}

class TwoDeviceTest : public ::testing::Test {
 protected:
  // `threads`: how many threads run `io`.
  explicit TwoDeviceTest(int threads = 2) : io(threads), threads_(threads) {}

  // The server (started with `args`), the io threads, then the two devices;
  // a failure fails the test (check with ASSERT_NO_FATAL_FAILURE).
  void start_devices(const std::vector<std::string>& args = {}) {
    ASSERT_NO_FATAL_FAILURE(start_server(args));
    for (int i = 0; i < threads_; ++i) io_threads.emplace_back([this] { io.run(); });
    auto made = paired_devices(io.get_executor(), pool.get_executor(), *server, dir.path());
    ASSERT_TRUE(made) << made.error().message;
    first = std::move(made->a);
    second = std::move(made->b);
  }
  // Hands the store and the account of `first` to `a` and of `second` to
  // `b`, the test's own records of the two devices.
  template <class Device>
  void take_devices(Device& a, Device& b) {
    for (auto [d, made] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
      d->store = std::move(made->store);
      d->account = std::move(made->account);
    }
  }
  // The server's arguments that keep its state in the test folder, so that a
  // test may start it again on the same state; `extra` after them.
  std::vector<std::string> state_args(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"--state", (dir.path() / "server.db").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void start_server(const std::vector<std::string>& args = {}) {
    auto p = ServerProcess::start(args);
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
  }
  // Ends `io` and joins its threads: at once, or once its work ran out
  // (`interrupt` false). The test's own tasks must have been told to end.
  void stop_io(bool interrupt = true) {
    work.reset();
    if (interrupt) io.stop();
    for (std::thread& t : io_threads) t.join();
    io_threads.clear();
  }
  // Runs the coroutine `make()` on `io` and waits for its result.
  template <class Factory>
  auto run(Factory make) {
    return boost::asio::co_spawn(io, make(), boost::asio::use_future).get();
  }

  plumwick::testing::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> io_threads;
  boost::asio::thread_pool pool{2};
  TestDevice first, second;

 private:
  int threads_;
};

}  // namespace plumwick::sync_test
