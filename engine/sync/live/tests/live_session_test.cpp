// The live side of two devices of one account against the test server's
// live socket: the greeting and the subscription, a change pushed live by
// one device reaching the other, ack and nack, a dropped socket coming
// back, presence between the two, and a revoked device told to stop.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/base64.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/json_body.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/live/presence.h"
#include "engine/sync/live/session.h"
#include "engine/sync/base/context.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/two_devices.h"

namespace plumwick::sync {
namespace live_session_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using sync_test::eventually;

LiveTimings quick() {
  LiveTimings t;
  t.first_backoff = 50ms;
  t.max_backoff = 200ms;
  t.unauthorized_backoff = 200ms;
  t.poll_every = 100ms;
  t.sub_pause = 50ms;
  t.reply_timeout = 3s;
  return t;
}

crypto::DocKeys page_keys(const std::string& doc) {
  std::array<std::uint8_t, 32> dk{};
  dk.fill(7);
  return *crypto::derive_doc_keys(doc, 1, crypto::ByteView(dk));
}

struct Device {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> account;
  std::shared_ptr<LiveState> live;
  std::mutex mu;
  std::vector<proto::ChangeDto> applied;
  std::map<std::string, proto::DeviceCertDto> certs;  // the certificate cache
  std::atomic<int> revoked{0};
  std::atomic<int> downs{0};  // the status shown not live

  std::vector<proto::ChangeDto> applied_changes() {
    std::lock_guard lock(mu);
    return applied;
  }
  // The unsent rows of one document.
  std::int64_t outbox_of(const std::string& doc) { return sync_test::outbox_rows(*store, doc); }
};

class LiveSession : public sync_test::TwoDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_devices(state_args()));
    take_devices(a, b);
    for (Device* d : {&a, &b}) {
      for (Device* other : {&a, &b}) d->certs[other->account->device_id()] = other->account->credentials().device_cert;
    }
    page = new_page(a);
    ASSERT_FALSE(page.empty());
    ASSERT_EQ(new_page(b, page), page);
    register_doc(page);
  }
  void TearDown() override {
    for (Device* d : {&a, &b})
      if (d->live) stop_live(d->live);
    std::this_thread::sleep_for(100ms);
    for (Device* d : {&a, &b}) d->live.reset();
    stop_io();
  }

  // An open page of the personal space that the server knows (key version 1).
  std::string new_page(Device& d, std::optional<std::string> id = std::nullopt) {
    std::string made;
    auto r = d.store->with_repo([&](repo::Repo& repo) -> Result<void> {
      const auto root = store::ParentRef::space(repo.personal_space());
      made = PW_TRY(repo.create_page_from_link(root, "Notes", std::nullopt, std::nullopt, id));
      PW_TRY(repo::set_doc_key_ver(repo, 1, made));
      PW_TRY(repo.open_page(made));
      return {};
    });
    EXPECT_TRUE(r) << r.error().message;
    return made;
  }
  void register_doc(const std::string& doc) {
    sync_test::TestClient client(server->port, server->pin);
    proto::CreateDocsRequest docs;
    docs.docs.push_back({doc, "page", {1, 1, "d3JhcHBlZA==", {}, {}}});
    const auto c = a.account->credentials();
    auto r = client.call("POST", "/v2/spaces/" + c.personal_space_id + "/docs", transport::json_body(docs), c.token);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message);
  }
  void fault(const std::string& json) {
    sync_test::TestClient client(server->port, server->pin);
    auto r = client.call("POST", "/admin/faults", json, server->admin);
    ASSERT_TRUE(r && r->status == 204);
  }

  LivePorts ports(Device& d) {
    LivePorts p;
    p.apply_change = [&d](LiveState&, std::optional<std::int64_t>, std::string, proto::ChangeDto c)
        -> asio::awaitable<LiveApply> {
      std::lock_guard lock(d.mu);
      d.applied.push_back(std::move(c));
      co_return LiveApply::applied;
    };
    p.seal_change = [&d](const store::PendingRow& row, std::int64_t kv) -> SyncResult<proto::ChangeDto> {
      proto::ChangeDto c;
      c.doc = row.doc_id;
      c.actor = row.actor.to_string();
      c.ctr = row.ctr;
      c.n = 1;
      c.kv = kv;
      c.device = d.account->device_id();
      c.data = base64::encode_std(std::string_view(row.data));
      c.sig = "c2ln";
      return c;
    };
    p.doc_keys = [](std::string_view doc, std::optional<std::int64_t> kv) -> std::optional<crypto::DocKeys> {
      if (kv && *kv != 1) return std::nullopt;
      return page_keys(std::string(doc));
    };
    p.device_cert = [&d](std::string_view device) -> std::optional<proto::DeviceCertDto> {
      auto it = d.certs.find(std::string(device));
      return it == d.certs.end() ? std::nullopt : std::optional(it->second);
    };
    p.mark_revoked = [&d] { ++d.revoked; };
    p.set_live = [&d](bool live) { d.downs += !live; };
    return p;
  }
  void go_live(Device& d) {
    d.live = std::make_shared<LiveState>(io.get_executor(), std::make_shared<SyncContext>(d.account, true, SyncStatus{}),
                                         ports(d), quick());
    start_live(d.live);
  }
  bool live_on_page(Device& d) {
    return eventually([&] { return d.live->connected && d.live->is_subscribed(page); });
  }

  Device a, b;
  std::string page;
};

TEST_F(LiveSession, AChangePushedLiveReachesTheOtherDevice) {
  const std::int64_t queued = a.outbox_of(page);
  ASSERT_GT(queued, 0);  // the page's creation
  // b follows the page first, so that every change of a reaches it live
  // (one stored before b followed would come as a bare "seq" for the pass).
  go_live(b);
  ASSERT_TRUE(live_on_page(b));
  go_live(a);
  ASSERT_TRUE(live_on_page(a));
  // Every row of the page is acknowledged and leaves the outbox, in order;
  // a row leaves the outbox before its push is counted.
  ASSERT_TRUE(eventually([&] {
    return a.outbox_of(page) == 0 && b.outbox_of(page) == 0 &&
           a.live->pushed_count >= static_cast<std::uint64_t>(queued);
  }));
  EXPECT_EQ(a.live->pushed_count, static_cast<std::uint64_t>(queued));
  EXPECT_GE(a.live->request_counter, static_cast<std::uint64_t>(queued));
  // The other device received each of them live.
  ASSERT_TRUE(eventually([&] {
    auto got = b.applied_changes();
    return std::count_if(got.begin(), got.end(), [&](const proto::ChangeDto& c) {
             return c.device == a.account->device_id();
           }) == queued;
  }));
  for (const proto::ChangeDto& c : b.applied_changes()) {
    EXPECT_EQ(c.doc, page);
    EXPECT_TRUE(c.seq);
  }
}

TEST_F(LiveSession, RefusalsLeaveTheRowsToThePass) {
  go_live(a);
  ASSERT_TRUE(live_on_page(a));
  // Too many requests: the page is skipped for this run only; the row waits.
  fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"status","status":429,)"
        R"("body":"{\"code\":\"rate_limited\",\"message\":\"slow down\"}","times":1})");
  ASSERT_TRUE(eventually([&] { return a.outbox_of(page) == 0; }));
  EXPECT_FALSE(a.live->is_refused(page));

  // Any other refusal leaves the page to the pass until the pass forgets it.
  fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"status","status":409,)"
        R"("body":"{\"code\":\"conflict\",\"message\":\"no\"}","times":1})");
  EXPECT_TRUE(a.store->with_repo([&](repo::Repo& repo) -> Result<void> {
    return repo.set_page_meta(page, "color", json::Value("red"));
  }));
  EXPECT_TRUE(a.store->with_repo([&](repo::Repo& repo) { return repo.flush_all_open_docs(); }));
  ASSERT_TRUE(eventually([&] { return a.live->is_refused(page); }));
  const std::int64_t left = a.outbox_of(page);
  EXPECT_GT(left, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.outbox_of(page), left);  // not sent again live
  a.live->clear_refused();
  ASSERT_TRUE(eventually([&] { return a.outbox_of(page) == 0; }));
}

TEST_F(LiveSession, ADroppedSocketReconnects) {
  go_live(a);
  ASSERT_TRUE(live_on_page(a));
  ASSERT_TRUE(eventually([&] { return a.outbox_of(page) == 0; }));
  const std::uint64_t before = a.live->request_counter;
  {
    sync_test::TestClient client(server->port, server->pin);
    auto r = client.call("DELETE", "/admin/live", {}, server->admin);
    ASSERT_TRUE(r && r->status == 204);
  }
  // The end of the connection is shown; the session is back after its
  // back-off, greeted and subscribed anew.
  ASSERT_TRUE(eventually([&] { return a.downs > 0; }));
  ASSERT_TRUE(live_on_page(a));
  EXPECT_TRUE(a.store->with_repo([&](repo::Repo& repo) -> Result<void> {
    return repo.set_page_meta(page, "color", json::Value("blue"));
  }));
  EXPECT_TRUE(a.store->with_repo([&](repo::Repo& repo) { return repo.flush_all_open_docs(); }));
  EXPECT_TRUE(eventually([&] { return a.outbox_of(page) == 0; }));
  EXPECT_GT(a.live->request_counter, before);  // sent live on the new connection
}

TEST_F(LiveSession, PresenceTravelsBetweenTheDevices) {
  // Recorded before anyone else is on the page: kept, not sent.
  const TextPosition caret{EditTarget::title(), std::nullopt, true};
  go_live(a);
  ASSERT_TRUE(live_on_page(a));
  EXPECT_FALSE(presence::set_local(*a.live, page, PresenceSelection{caret, caret}, true));
  go_live(b);
  ASSERT_TRUE(live_on_page(b));
  // The join makes a send its recorded presence, which b opens and shows.
  ASSERT_TRUE(eventually([&] {
    auto peers = b.live->peers(page);
    return peers.size() == 1 && peers[0].selection;
  }));
  const Peer seen = b.live->peers(page).at(0);
  EXPECT_EQ(seen.device, a.account->device_id());
  EXPECT_EQ(seen.user, a.account->user_id());
  EXPECT_TRUE(seen.verified);
  EXPECT_TRUE(seen.me);
  EXPECT_TRUE(seen.typing);
  EXPECT_EQ(seen.selection, (PresenceSelection{caret, caret}));
  ASSERT_TRUE(eventually([&] { return a.live->any_peers(page); }));
  EXPECT_EQ(a.live->peers(page).at(0).device, b.account->device_id());

  // b leaves: a forgets it.
  stop_live(b.live);
  EXPECT_TRUE(eventually([&] { return !a.live->any_peers(page); }));
}

TEST_F(LiveSession, ARevokedDeviceIsToldAndStops) {
  go_live(b);
  ASSERT_TRUE(live_on_page(b));
  auto revoked = run([&] { return account::revoke_device_call(a.account, b.account->device_id()); });
  ASSERT_TRUE(revoked) << revoked.error().message();
  // The session marks the device revoked, then stops its side.
  ASSERT_TRUE(eventually([&] { return b.revoked > 0 && b.live->context().stop; }));
  // The session ends once the server has closed the socket, and it does not
  // come back.
  ASSERT_TRUE(eventually([&] { return !b.live->writer() && !b.live->connected; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(b.live->writer());
}

}  // namespace live_session_test
}  // namespace plumwick::sync
