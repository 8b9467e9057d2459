// Two devices of one account against the sync test server, each with its
// own data folder and sync account: the first creates the account, the
// second is paired to it; `pass` runs one pass as the scheduler does.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "common/testing/temp_dir.h"
#include "crdt/page/doc_state.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/two_devices.h"

namespace plumwick::sync::testing {

struct PairedDevice {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<SyncRunner> sync;

  template <class F>
  auto with_repo(F body) {
    std::invoke_result_t<F, repo::Repo&> out{};
    EXPECT_TRUE(store->with_repo([&](repo::Repo& r) -> Result<void> {
      out = body(r);
      return {};
    }));
    return out;
  }
  // The page as this device shows it; none when the device has no such page.
  std::optional<PageMeta> page(const std::string& id) {
    return with_repo([&](repo::Repo& r) -> std::optional<PageMeta> {
      r.drop_doc_cache();
      auto state = r.load_doc(id);
      if (!state || !*state) return std::nullopt;
      return (*state)->refresh();
    });
  }
  std::int64_t unsent() {
    return with_repo([](repo::Repo& r) { return static_cast<std::int64_t>(store::pending_outbox(r.db(), -1).rows.size()); });
  }
};

class DevicePair : public sync_test::TwoDeviceTest {
 protected:
  DevicePair() : TwoDeviceTest(1) {}
  template <class Factory>
  auto run(Factory make) {
    return boost::asio::co_spawn(io, std::move(make), boost::asio::use_future).get();
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_devices());
    a.store = std::move(first.store);
    a.sync = SyncRunner::open(std::move(first.account), false);
    b.store = std::move(second.store);
    b.sync = SyncRunner::open(std::move(second.account), false);
    space = first.credentials.personal_space_id;
  }
  void TearDown() override {
    a.sync.reset();
    b.sync.reset();
    stop_io(false);
  }

  // One pass of the device as the scheduler runs it; the status it left.
  SyncStatus pass(PairedDevice& d) {
    auto ctx = d.sync->context();
    auto done = run([ctx]() { return sync_once(*ctx); });
    EXPECT_TRUE(done) << done.error().message();
    return ctx->status.current();
  }

  PairedDevice a, b;
  std::string space;
};

}  // namespace plumwick::sync::testing
