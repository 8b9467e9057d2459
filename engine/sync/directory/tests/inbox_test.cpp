// The inbox against the test server: a queued notice sealed and posted, then
// fetched, opened and stored by the recipient's next poll; a sender the
// recipient does not know is kept but unverified; items that do not open are
// skipped; at most 10 pages a poll, 300 notices kept; notices that cannot
// be kept are read again; a failing post keeps its notice and skips the poll.
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/records.h"
#include "engine/crypto/sign.h"
#include "engine/proto/json_body.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/directory/inbox.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/team_commands/tests/team_fixture.h"

namespace plumwick::sync::team_ops::testing {
namespace inbox_test {

using plumwick::directory::Notice;

class Inbox : public TeamServer {
 protected:
  SyncContext& ctx(std::size_t who) { return *accounts[who]->context(); }
  SyncResult<void> step(std::size_t who) {
    return run([&]() { return inbox_step(ctx(who)); });
  }
  std::vector<Notice> notices(std::size_t who) {
    std::vector<Notice> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& r) -> Result<void> {
      out = plumwick::directory::inbox_items(r);
      return {};
    }));
    return out;
  }
  std::optional<std::string> kv(std::size_t who, const std::string& key) {
    std::optional<std::string> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& r) -> Result<void> {
      out = r.kv_get(key);
      return {};
    }));
    return out;
  }
  void put(std::size_t who, const std::string& key, const std::optional<std::string>& value) {
    ASSERT_TRUE(stores[who]->with_repo([&](repo::Repo& r) { return r.kv_set(key, value); }));
  }
  proto::InboxPayload payload(std::size_t from, const std::string& text) {
    proto::InboxPayload p;
    p.t = "invite";
    p.from = user(from);
    p.at = 7;
    p.text = text;
    p.link = "plumwick:invite:x";
    return p;
  }
  // An item as the server would hand it to `to`, sealed by the test.
  json::Value item(std::size_t to, std::int64_t id, const std::string& from, const proto::InboxPayload& p) {
    auto sealed = crypto::hpke_seal(accounts[to]->account()->user_keys().box.public_key, directory::kInboxInfo,
                                    directory::notice_aad(user(to), from), crypto::as_bytes(proto::to_text(p)));
    EXPECT_TRUE(sealed);
    return json::Object{{"id", json::Value(id)},
                        {"from", json::Value(from)},
                        {"sealed", json::Value(crypto::b64_std(*sealed))},
                        {"at", json::Value(id * 100)}};
  }
  // The next answer of GET /v2/me/inbox.
  void page(json::Array items, std::int64_t latest) {
    fault("GET /v2/me/inbox", 200,
          json::to_text(json::Value(json::Object{{"items", json::Value(std::move(items))}, {"latest", json::Value(latest)}})), 1);
  }
};

TEST_F(Inbox, CursorText) {
  for (const auto& [text, value] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
           {std::nullopt, 0}, {"42", 42}, {"+42", 42}, {"-7", -7}, {"4x", 0}, {"+", 0}, {"-", 0}, {"", 0},
           {"++1", 0}, {"99999999999999999999", 0}, {" 5", 0}})
    EXPECT_EQ(directory::read_cursor(text), value) << text.value_or("(none)");
}

TEST_F(Inbox, AQueuedNoticeReachesTheRecipientsInbox) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  put(0, "sync2.inbox.out.1", "[\"" + user(1) + "\"," + proto::to_text(payload(0, "first")) + "]");
  put(0, "sync2.inbox.out.2", "[\"" + user(0) + "\"," + proto::to_text(payload(0, "to myself")) + "]");
  put(0, "sync2.inbox.out.3", "not a notice");
  ASSERT_TRUE(step(0));
  for (const char* k : {"sync2.inbox.out.1", "sync2.inbox.out.2", "sync2.inbox.out.3"}) EXPECT_FALSE(kv(0, k)) << k;
  EXPECT_EQ(requests_to("POST", "/v2/users/{user}/inbox"), 1);

  ASSERT_TRUE(step(1));
  auto got = notices(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, user(0));
  EXPECT_EQ(got[0].payload, proto::to_value(payload(0, "first")));
  EXPECT_FALSE(got[0].read);
  // Bo has never seen Ana's keys: the server's word for the sender is all.
  EXPECT_FALSE(got[0].verified);
  const std::string cursor = kv(1, "sync2.inbox.cursor").value_or("");
  EXPECT_NE(cursor, "0");

  // Once Bo trusts Ana's identity, her next notice counts as verified.
  ASSERT_NE(tofu::observe(*stores[1], user(0), accounts[0]->account()->user_keys().sign.public_b64()),
            tofu::Seen::changed);
  put(0, "sync2.inbox.out.4", "[\"" + user(1) + "\"," + proto::to_text(payload(0, "second")) + "]");
  ASSERT_TRUE(step(0));
  ASSERT_TRUE(step(1));
  got = notices(1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, proto::to_value(payload(0, "second")));
  EXPECT_TRUE(got[0].verified);
  EXPECT_FALSE(got[1].verified);
}

TEST_F(Inbox, ItemsThatDoNotOpenAreSkippedAndTheCursorMovesOn) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  proto::InboxPayload p = payload(0, "x");
  json::Value wrong_reader = item(2, 1, user(0), p);  // sealed for Cy
  json::Value forged = item(1, 2, user(2), p);        // the payload names Ana, the server Cy
  json::Value swapped = item(1, 3, user(0), p);
  {
    // Sealed with the two ids of the additional data swapped.
    auto sealed = crypto::hpke_seal(accounts[1]->account()->user_keys().box.public_key, directory::kInboxInfo,
                                    directory::notice_aad(user(0), user(1)), crypto::as_bytes(proto::to_text(p)));
    swapped.as_object()->set("sealed", crypto::b64_std(*sealed));
  }
  json::Value not_base64 = item(1, 4, user(0), p);
  not_base64.as_object()->set("sealed", "***");
  page(json::Array{wrong_reader, forged, swapped, not_base64}, 4);
  ASSERT_TRUE(step(1));
  EXPECT_TRUE(notices(1).empty());
  EXPECT_EQ(kv(1, "sync2.inbox.cursor"), "4");
  EXPECT_EQ(kv(1, "sync2.inbox.items"), std::nullopt);
}

TEST_F(Inbox, AtMostTenPagesAPollAndThreeHundredNoticesKept) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  for (std::int64_t n = 1; n <= 12; ++n) page(json::Array{item(1, n, user(0), payload(0, std::to_string(n)))}, n);
  ASSERT_TRUE(step(1));
  EXPECT_EQ(requests_to("GET", "/v2/me/inbox"), 10);
  auto got = notices(1);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front().id, 10);  // each page in front of the older ones
  EXPECT_EQ(got.back().id, 1);
  EXPECT_EQ(kv(1, "sync2.inbox.cursor"), "10");

  // The next poll goes on from the cursor: the two pages left, then an empty
  // page of the real server that still writes the cursor.
  ASSERT_TRUE(step(1));
  EXPECT_EQ(requests_to("GET", "/v2/me/inbox"), 13);
  EXPECT_EQ(notices(1).size(), 12u);

  // 300 kept: the oldest go; a notice already stored keeps its read mark.
  std::vector<Notice> full;
  for (std::int64_t id = 1000; id > 700; --id) full.push_back(Notice{id, user(0), id, json::Object{}, false});
  full.front().read = true;
  ASSERT_TRUE(stores[1]->with_repo([&](repo::Repo& r) { return plumwick::directory::inbox_items_put(r, full); }));
  page(json::Array{item(1, 2000, user(0), payload(0, "a")), item(1, 1000, user(0), payload(0, "again")),
                   item(1, 2001, user(0), payload(0, "b")), item(1, 2000, user(0), payload(0, "a, later"))},
       2001);
  ASSERT_TRUE(step(1));
  got = notices(1);
  ASSERT_EQ(got.size(), plumwick::directory::kStoredNotices);
  EXPECT_EQ(got[0].id, 2001);
  EXPECT_EQ(got[1].id, 2000);
  EXPECT_EQ(got[1].payload, proto::to_value(payload(0, "a, later")));
  EXPECT_EQ(got[2].id, 1000);
  EXPECT_TRUE(got[2].read);
  EXPECT_EQ(got.back().id, 703);  // 701 and 702 dropped
}

TEST_F(Inbox, NoticesThatCannotBeKeptAreReadAgainByTheNextPoll) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  auto refuse_items = [&](bool on) {
    ASSERT_TRUE(stores[1]->with_repo([&](repo::Repo& r) {
      return r.db().exec(on ? "CREATE TEMP TRIGGER full_inbox BEFORE INSERT ON kv WHEN NEW.key = 'sync2.inbox.items' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"
                            : "DROP TRIGGER full_inbox");
    }));
  };
  const json::Array items{item(1, 5, user(0), payload(0, "x"))};
  refuse_items(true);
  page(items, 5);
  EXPECT_FALSE(step(1));
  EXPECT_TRUE(notices(1).empty());
  EXPECT_EQ(kv(1, "sync2.inbox.cursor"), std::nullopt);

  refuse_items(false);
  page(items, 5);
  ASSERT_TRUE(step(1));
  ASSERT_EQ(notices(1).size(), 1u);
  EXPECT_EQ(kv(1, "sync2.inbox.cursor"), "5");
}

TEST_F(Inbox, AFailedPostKeepsTheNoticeAndSkipsThePoll) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  put(0, "sync2.inbox.out.a", "[\"" + user(1) + "\"," + proto::to_text(payload(0, "x")) + "]");
  fault("POST /v2/users/{user}/inbox", 503, R"({"code":"unavailable","message":"later"})", 1);
  const int polls = requests_to("GET", "/v2/me/inbox");
  EXPECT_FALSE(step(0));
  EXPECT_TRUE(kv(0, "sync2.inbox.out.a"));
  EXPECT_EQ(requests_to("GET", "/v2/me/inbox"), polls);

  // A refusal that cannot pass drops it.
  fault("POST /v2/users/{user}/inbox", 413, R"({"code":"too_large","message":"too_large"})", 1);
  ASSERT_TRUE(step(0));
  EXPECT_FALSE(kv(0, "sync2.inbox.out.a"));
}

TEST_F(Inbox, AKeyThatDoesNotSealKeepsTheQueueAndSkipsThePoll) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  for (const char* k : {"sync2.inbox.out.a", "sync2.inbox.out.b"})
    put(0, k, "[\"" + user(1) + "\"," + proto::to_text(payload(0, "x")) + "]");
  // Bo's keys as published, well signed, with a box key of small order.
  const crypto::UserKeys& bo = accounts[1]->account()->user_keys();
  proto::UserKeysResponse keys;
  keys.sign_pub = bo.sign.public_b64();
  keys.box_pub = crypto::b64_std(crypto::Bytes(32, 0));
  keys.self_sig =
      crypto::b64_std(crypto::sign_detached(bo.sign, crypto::user_keys_text(user(1), keys.sign_pub, keys.box_pub)));
  fault("GET /v2/users/{user}/keys", 200, transport::json_body(keys));
  const int polls = requests_to("GET", "/v2/me/inbox");
  auto r = step(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "tampered");
  for (const char* k : {"sync2.inbox.out.a", "sync2.inbox.out.b"}) EXPECT_TRUE(kv(0, k)) << k;
  EXPECT_EQ(requests_to("POST", "/v2/users/{user}/inbox"), 0);
  EXPECT_EQ(requests_to("GET", "/v2/me/inbox"), polls);
}

}  // namespace inbox_test
}  // namespace plumwick::sync::team_ops::testing
