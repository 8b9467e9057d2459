// Two devices of one account, each with its scheduler running and the live
// flag on, against the test server: a change typed on one reaches the
// other's workspace through the live session without a pass, a dropped
// socket comes back and what it missed arrives, presence shows the other
// device as a verified peer, and the live side of a revoked device or of a
// stopped side ends.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/testing/temp_dir.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/account_view.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/live/live_state.h"
#include "engine/sync/live/presence.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/two_devices.h"

namespace plumwick::sync {
namespace account_live_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using sync_test::eventually;

struct Device {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> account;
  std::shared_ptr<SyncContext> ctx;
  std::shared_ptr<std::atomic<int>> passes = std::make_shared<std::atomic<int>>(0);

  std::shared_ptr<LiveState> live() const { return ctx->live_state(); }
  template <class F>
  void with_repo(F&& f) {
    auto done = store->with_repo([&](repo::Repo& repo) -> Result<void> { return f(repo); });
    ASSERT_TRUE(done) << done.error().message;
  }
  // The page's title as saved (open pages are saved first, as the shell's
  // autosave does); empty while they cannot be saved.
  std::string title(const std::string& page) {
    return store
        ->with_repo([&](repo::Repo& repo) -> Result<std::string> {
          PW_TRY(repo.flush_all_open_docs());
          const store::PageRow* row = repo.page_index().row(page);
          return row ? row->title : std::string();
        })
        .value_or(std::string());
  }
  // The unsent rows of one page.
  std::int64_t outbox(const std::string& page) { return sync_test::outbox_rows(*store, page); }
  bool follows(const std::string& page) {
    auto state = live();
    return state && state->connected && state->is_subscribed(page);
  }
  void type(const std::string& page, const std::string& title) {
    with_repo([&](repo::Repo& repo) -> Result<void> {
      PW_TRY(repo.set_title(page, title));
      return repo.flush_all_open_docs();
    });
  }
};

class AccountLive : public sync_test::TwoDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_devices(state_args()));
    take_devices(a, b);

    for (Device* d : {&a, &b}) start(*d);
    ASSERT_TRUE(eventually([&] { return synced(a) && synced(b); }));

    // A page made on a, registered with the server (as the pass's push
    // would), open on both devices and followed live by both.
    std::optional<store::SpaceSyncRow> space;
    a.with_repo([&](repo::Repo& repo) -> Result<void> {
      page = PW_TRY(repo.create_page_from_link(store::ParentRef::space(repo.personal_space()), "Notes", std::nullopt,
                                               std::nullopt, std::nullopt));
      PW_TRY(repo.open_page(page));
      space = store::space_by_id(repo.db(), a.account->personal_space_id());
      return {};
    });
    ASSERT_TRUE(space);
    const docs::DocsAccount view = docs::account_view(*a.ctx);
    auto registered = run([&] { return docs::register_new_docs(view, *space); });
    ASSERT_TRUE(registered) << registered.error().message();
    ASSERT_GE(*registered, 1);
    ASSERT_TRUE(eventually([&] { return a.follows(page) && a.outbox(page) == 0; }));
    b.ctx->wake.notify();
    ASSERT_TRUE(eventually([&] { return b.title(page) == "Notes"; }));
    b.with_repo([&](repo::Repo& repo) -> Result<void> {
      PW_TRY(repo.open_page(page));
      return {};
    });
    ASSERT_TRUE(eventually([&] { return b.follows(page); }));
  }

  void TearDown() override {
    for (Device* d : {&a, &b})
      if (d->ctx) d->ctx->halt();
    std::this_thread::sleep_for(200ms);
    stop_io();
  }

  // The account's scheduler, counting its passes; it starts the live side.
  void start(Device& d) {
    d.ctx = SyncRunner::new_context(d.account, true);
    LoopOptions options;
    options.pass = [passes = d.passes](SyncContext& c) {
      ++*passes;
      return sync_pass(c);
    };
    asio::co_spawn(io, sync_loop(d.ctx, options), asio::detached);
  }
  static bool synced(Device& d) {
    const SyncStatus s = d.ctx->status.current();
    return s.last_sync_at && s.state == "idle";
  }
  void drop_live_sockets() {
    sync_test::TestClient client(server->port, server->pin);
    auto r = client.call("DELETE", "/admin/live", {}, server->admin);
    ASSERT_TRUE(r && r->status == 204);
  }

  Device a, b;
  std::string page;
};

TEST_F(AccountLive, TypedTextReachesTheOtherDeviceLive) {
  ASSERT_TRUE(eventually([&] { return synced(a) && synced(b); }));
  const int passes_b = *b.passes;
  const std::uint64_t applied_b = b.live()->applied_count;
  EXPECT_TRUE(a.ctx->status.current().live);
  EXPECT_TRUE(b.ctx->live_docs.contains(page));

  const auto typed = std::chrono::steady_clock::now();
  a.type(page, "Notes for Monday");
  ASSERT_TRUE(eventually([&] { return b.title(page) == "Notes for Monday"; }))
      << "a outbox " << a.outbox(page) << " a pushed " << a.live()->pushed_count << " b applied "
      << b.live()->applied_count << " left " << b.live()->left_to_pass_count << " parked " << b.live()->parked_count()
      << " b passes " << *b.passes << " title " << b.title(page);
  const auto took = std::chrono::steady_clock::now() - typed;
  // A second, with room for a loaded machine (the outbox is looked at every
  // 700 ms).
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The count goes up once the apply has returned, a moment after the text
  // can be read.
  EXPECT_TRUE(eventually([&] { return b.live()->applied_count > applied_b; }));
  EXPECT_EQ(*b.passes, passes_b);
  EXPECT_TRUE(eventually([&] { return a.outbox(page) == 0; }));
}

TEST_F(AccountLive, ADroppedSocketComesBackWithWhatItMissed) {
  const int passes_b = *b.passes;
  drop_live_sockets();
  // Typed while the sockets are down; then again once both are back.
  a.type(page, "Typed while away");
  ASSERT_TRUE(eventually([&] { return a.follows(page) && b.follows(page); }));
  a.type(page, "Typed while away, and back");
  ASSERT_TRUE(eventually([&] { return b.title(page) == "Typed while away, and back"; }));
  // The end of the connection woke the pass (which may start after the text
  // came back live).
  EXPECT_TRUE(eventually([&] { return *b.passes > passes_b; }));
  EXPECT_TRUE(eventually([&] { return a.outbox(page) == 0 && b.ctx->status.current().live; }));
}

TEST_F(AccountLive, PresenceShowsTheOtherDeviceVerified) {
  ASSERT_TRUE(eventually([&] { return a.live()->any_peers(page); }));
  const TextPosition caret{EditTarget::title(), std::nullopt, true};
  EXPECT_TRUE(presence::set_local(*a.live(), page, PresenceSelection{caret, caret}, true));
  ASSERT_TRUE(eventually([&] {
    auto peers = b.live()->peers(page);
    return peers.size() == 1 && peers[0].selection && peers[0].typing;
  }));
  const Peer seen = b.live()->peers(page).at(0);
  EXPECT_EQ(seen.device, a.account->device_id());
  EXPECT_EQ(seen.user, a.account->user_id());
  EXPECT_TRUE(seen.verified);
  EXPECT_TRUE(seen.me);
}

TEST_F(AccountLive, ARevokedOrStoppedSideEndsItsLiveSession) {
  auto revoked = run([&] { return account::revoke_device_call(a.account, b.account->device_id()); });
  ASSERT_TRUE(revoked) << revoked.error().message();
  ASSERT_TRUE(eventually([&] { return b.ctx->stop.load(); }));
  EXPECT_EQ(b.ctx->status.current().error_code, std::optional<std::string>("device_revoked"));
  // Every task of the live side ends: nothing holds the live state.
  ASSERT_TRUE(eventually([&] { return !b.live(); }));
  EXPECT_FALSE(b.ctx->live_connected);
  EXPECT_FALSE(b.ctx->status.current().live);
  // The other device goes on until its side is stopped, which closes its
  // connection at once (not after the 75 s without a frame).
  EXPECT_TRUE(a.follows(page));
  a.ctx->halt();
  EXPECT_TRUE(eventually([&] { return !a.live(); }, 5s));
  EXPECT_FALSE(a.ctx->live_connected);
}

}  // namespace account_live_test
}  // namespace plumwick::sync
