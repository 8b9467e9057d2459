// `sync_now` and `sync_status` over an account without a server and one
// with a sync side.
#include <gtest/gtest.h>

#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"
#include "desktop/testing/fake_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace sync_commands_test {

// Each test starts with one open account and an emptied outbox, so the pending counts below come
// from the rows the test adds itself.
struct SyncCommands : ::testing::Test {
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
    // The new workspace's own first changes are not this test's.
    ASSERT_TRUE(ws->with_repo([](repo::Repo& r) { ASSERT_TRUE(r.db().run("DELETE FROM outbox")); }));
  }
  // Runs the handler found in the table directly and returns its result unopened, so a test can
  // check a refusal as well as an answer.
  CommandResult call(const std::string& name, const std::string& id) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    json::Object fields;
    fields.insert("account", id);
    const json::Value args(std::move(fields));  // the call reads it in place
    Call c{*fx.st, name, Args(name, args)};
    return entry->handler(c);
  }
  // Only `rejected` differs between rows: true binds the text "no", false binds NULL.
  void add_outbox_row(bool rejected) {
    ASSERT_TRUE(ws->with_repo([&](repo::Repo& r) {
      ASSERT_TRUE(r.db().run(
          "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor, rejected) VALUES ('s', 'd', "
          "1, 1, 0, X'7B7D', X'', 0, '00000000000000aa', ?1)",
          rejected ? std::optional<std::string>("no") : std::nullopt));
    }));
  }

  testing::StateFixture fx;
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::string account;
  AccountPtr ws;
};

TEST_F(SyncCommands, WithoutAServerOnlyTheOutboxIsCounted) {
  add_outbox_row(false);
  add_outbox_row(false);
  add_outbox_row(true);  // rejected rows are not pending
  // Three rows, one of them rejected, leave 2 pending. Without a sync side the answer has no
  // "status" key at all.
  auto status = call("sync_status", account);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(json::to_text(*status), R"({"configured":false,"pending":2})");
  // Having nothing to wake is not an error: the command succeeds with null.
  auto now = call("sync_now", account);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->is_null());

  for (const char* name : {"sync_status", "sync_now"}) {
    auto unknown = call(name, "nobody");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown account nobody");
  }
}

TEST_F(SyncCommands, WithASyncSideTheStatusIsTheLastPublishedAndSyncNowWakesIt) {
  auto sync = std::make_shared<testing::FakeSync>();
  // The published "pending" is 0 on purpose, while the outbox gets one row below. The two numbers
  // must stay apart in the answer.
  sync->status_channel.publish(json::Object{{"state", "error"},
                                            {"errorCode", "device_revoked"},
                                            {"error", "this device was revoked"},
                                            {"lastSyncAt", 17},
                                            {"live", false},
                                            {"pending", 0}});
  ws->set_sync(sync);
  add_outbox_row(false);
  auto status = call("sync_status", account);
  ASSERT_TRUE(status) << status.error().message;
  // The inner status comes back as published, with its 0, and the outer "pending" is counted from
  // the outbox, giving 1. The comparison is on text, so the order of the keys counts too.
  EXPECT_EQ(json::to_text(*status),
            R"({"configured":true,"status":{"state":"error","errorCode":"device_revoked",)"
            R"("error":"this device was revoked","lastSyncAt":17,"live":false,"pending":0},"pending":1})");
  // Three calls must reach the sync side as three wakes, not be merged into one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("sync_now", account));
  EXPECT_EQ(sync->sync_nows.load(), 3);
}

}  // namespace sync_commands_test
}  // namespace plumwick::desktop
