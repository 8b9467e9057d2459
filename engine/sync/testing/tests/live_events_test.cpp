// The live WebSocket at /v2/events through raw Beast clients: the greeting,
// subscriptions, change fan-out with the stored numbers, ack and nack,
// presence, the bare pushes, revocation and a client that stops reading.
#include <gtest/gtest.h>

#include "engine/crypto/records.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/changes.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/inbox.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "engine/sync/testing/context.h"
#include "engine/sync/testing/live_client.h"
#include "engine/sync/testing/tests/server_test.h"

namespace plumwick::sync_test {
namespace live_events_test {

using namespace std::chrono_literals;
using transport::json_body;
using Socket = std::unique_ptr<TestSocket>;

// Drives the server over live sockets and plain HTTPS calls and checks which events each client
// receives. Small builders make the event values, which serve both as messages to send and as
// expected values to compare with what arrives. The fixture sets up three users, two spaces and
// three documents, so stored numbers and device names in the expectations are known beforehand. A
// socket's events are read one by one in order, so a test must consume the joins and echoes its
// subscriptions cause before it checks anything later. That nothing arrived is mostly shown with a
// marker request instead of a wait.
proto::ChangeDto change(std::string doc, std::int64_t ctr, std::string data = "ZGF0YQ==") {
  return {std::move(doc), "00000000000000ab", ctr, 2, 1, "dev-a", std::move(data), "c2ln", {}, {}, {}};
}

// The fields other than t keep their defaults, so event("inbox") or event("keys") can stand for a
// whole bare push in a comparison.
proto::EventV2 event(std::string t) {
  proto::EventV2 e;
  e.t = std::move(t);
  return e;
}

// The id is the sender's own number, which the ack or nack repeats. Passing nullopt for the change
// makes a push that the server refuses as bad_request.
proto::EventV2 push(std::string space, std::optional<proto::ChangeDto> c, std::int64_t id) {
  proto::EventV2 e = event("push");
  e.space = std::move(space);
  e.change = std::move(c);
  e.id = id;
  return e;
}

// Leaves from unset. The copy that reaches the other followers is expected to name the sending
// device, as relayed() does.
proto::EventV2 presence(std::string doc, std::string data) {
  proto::EventV2 e = event("presence");
  e.doc = std::move(doc);
  e.data = std::move(data);
  return e;
}

// A presence event as the server relays it.
proto::EventV2 relayed(std::string doc, std::string from, std::optional<std::string> code,
                       std::optional<std::string> data = {}) {
  proto::EventV2 e = event("presence");
  e.doc = std::move(doc);
  e.from = std::move(from);
  // A join or leave has a code and no data; a client's own presence is relayed with data and no
  // code.
  e.code = std::move(code);
  e.data = std::move(data);
  return e;
}

// Keeps the accounts and the helpers for sockets. Events that a helper does not expect are
// reported as failures, not skipped, so the order of calls in a test matters.
class LiveEvents : public ServerTest {
 protected:
  void SetUp() override {
    // A failed ASSERT returns just from the function it stands in; this wrapper makes a failure in
    // the base set-up end this one too.
    ASSERT_NO_FATAL_FAILURE(ServerTest::SetUp());
    // The order matters: alice(), bob() and carol() are positions 0, 1 and 2, and the expectations
    // name dev-a, dev-b and dev-c as their devices.
    for (const char* device : {"dev-a", "dev-b", "dev-c"}) users.push_back(account(device));
    for (const TestAccount& u : users) ASSERT_FALSE(u.token.empty());
    for (const TestAccount* u : {&alice(), &bob(), &carol()}) join("s1", *u, u == &alice() ? "owner" : "editor");
    join("s2", alice(), "owner");
    proto::CreateDocsRequest docs;
    // Registering a document uses up a number of its space: d1 takes 1 and d2 takes 2, so the
    // first change pushed to s1 is stored as 3. Another document here would shift the numbers the
    // tests expect.
    for (const char* id : {"d1", "d2"}) docs.docs.push_back({id, "page", {1, 1, "d3JhcHBlZA==", {}, {}}});
    ASSERT_EQ(call("POST", "/v2/spaces/s1/docs", json_body(docs), alice().token).status, 200);
    // d9 lies in s2, which bob and carol have not joined. The tests use it as a document that
    // exists but is out of bob's reach.
    docs.docs = {{"d9", "page", {1, 1, "d3JhcHBlZA==", {}, {}}}};
    ASSERT_EQ(call("POST", "/v2/spaces/s2/docs", json_body(docs), alice().token).status, 200);
  }
  // An open socket whose greeting has been read.
  Socket open(const TestAccount& a, TestSocket::Options options = {}) {
    auto s = TestSocket::open(server->port, server->pin, a.token, options);
    EXPECT_TRUE(s) << s.error().message;
    if (!s) return nullptr;
    // A paused socket leaves its greeting unread. On the others hello is already consumed, so the
    // first next() returns something the test itself caused.
    if (!options.paused) {
      auto hello = (*s)->next();
      EXPECT_TRUE(hello && hello->t == "hello" && hello->id.value_or(0) > 0);
    }
    return std::move(*s);
  }
  proto::EventV2 next(TestSocket& s) {
    auto e = s.next();
    EXPECT_TRUE(e) << e.error().message;
    // A failed read gives an empty event, so the caller's comparisons fail with a message and no
    // missing value is dereferenced.
    return e ? *e : proto::EventV2{};
  }
  // Subscribes and returns the echoed documents.
  std::vector<std::string> follow(TestSocket& s, std::vector<std::string> docs) {
    // The list replaces the socket's earlier one: after {"d1", "d2"}, sending {"d2"} leaves d1.
    // The echo must be the next event, so earlier events have to be read before this call.
    proto::EventV2 sub = event("sub");
    sub.docs = std::move(docs);
    EXPECT_TRUE(s.send(sub));
    proto::EventV2 echo = next(s);
    EXPECT_EQ(echo.t, "sub");
    // The placeholder keeps an echo without a list apart from an echo with an empty list, which a
    // test expects as {}.
    return echo.docs.value_or(std::vector<std::string>{"(no docs)"});
  }
  // Nothing is queued for `s` before the answer to a marker request.
  void expect_quiet(TestSocket& s) {
    // A push without a change stores nothing and is answered by a nack with its id. Events already
    // queued would be read ahead of that nack and fail the checks below. No other push uses -7, so
    // a late answer to an earlier push cannot pass for the marker's.
    ASSERT_TRUE(s.send(push("", std::nullopt, -7)));
    const proto::EventV2 e = next(s);
    EXPECT_EQ(e.t, "nack") << proto::to_text(e);
    EXPECT_EQ(e.id, -7);
  }
  TestAccount& alice() { return users[0]; }
  TestAccount& bob() { return users[1]; }
  TestAccount& carol() { return users[2]; }
  std::vector<TestAccount> users;  // alice (owner of s1 and s2), bob and carol (editors of s1)
};

TEST_F(LiveEvents, TheUpgradeNeedsAKnownTokenAndAWebSocket) {
  for (const char* token : {"", "not-a-token"}) {
    auto s = TestSocket::open(server->port, server->pin, token);
    ASSERT_FALSE(s) << token;
    EXPECT_TRUE(s.error().message.starts_with("upgrade refused: 401")) << s.error().message;
    EXPECT_NE(s.error().message.find("unauthorized"), std::string::npos) << s.error().message;
  }
  // The token is valid here, so the refusal is about the missing upgrade and not about the caller.
  TestResponse plain = call("GET", "/v2/events", {}, bob().token);
  EXPECT_EQ(plain.status, 426);
  EXPECT_EQ(member_of("code", plain.body), "upgrade_required");

  // The route's scripted faults act on the upgrade, and upgrades are logged.
  ASSERT_EQ(call("POST", "/admin/faults", R"({"route":"GET /v2/events","kind":"status","status":503,"times":1})",
                 server->admin)
                .status,
            204);
  // bob's token is good, so the 503 can come only from the scripted fault. It was set for one use,
  // which is why the next attempt succeeds.
  auto faulted = TestSocket::open(server->port, server->pin, bob().token);
  ASSERT_FALSE(faulted);
  EXPECT_TRUE(faulted.error().message.starts_with("upgrade refused: 503")) << faulted.error().message;
  EXPECT_TRUE(TestSocket::open(server->port, server->pin, bob().token));
  const std::string log = call("GET", "/admin/requests", {}, server->admin).body;
  std::size_t upgrades = 0;
  // The quotes belong to the search text, so a longer string that merely contains the route is not
  // counted.
  for (std::size_t at = log.find("\"GET /v2/events\""); at != std::string::npos;
       at = log.find("\"GET /v2/events\"", at + 1))
    ++upgrades;
  EXPECT_EQ(upgrades, 5u);  // two refused tokens, the plain GET, the fault and the socket
  EXPECT_EQ(log.find(bob().token), std::string::npos);
}

TEST_F(LiveEvents, HelloThenTheSubEchoKeepsOnlyDocumentsOfTheCallersSpaces) {
  // Opened without the fixture's open(), which would consume the greeting this test examines.
  auto first = TestSocket::open(server->port, server->pin, bob().token);
  auto second = TestSocket::open(server->port, server->pin, bob().token);
  ASSERT_TRUE(first && second);
  auto a = (*first)->next(), b = (*second)->next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->t, "hello");
  EXPECT_GT(a->id.value_or(0), 0);
  // Both sockets have the same user and device, so the id tells connections apart, not devices.
  EXPECT_NE(a->id, b->id);

  // Five names shrink to two: d9 is in a space bob has not joined, "unknown" does not exist, and
  // the second d1 is a repeat. The remaining names keep their order.
  EXPECT_EQ(follow(**first, {"d1", "d9", "unknown", "d1", "d2"}), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(follow(**first, {}), std::vector<std::string>{});
}

TEST_F(LiveEvents, PushedChangesReachTheSpacesOtherDevicesWithTheirStoredNumbers) {
  Socket a = open(alice()), b = open(bob()), c = open(carol());
  follow(*a, {"d1"});
  follow(*b, {"d1"});
  // carol is a member of s1 but follows another document, so the same change should reach bob in
  // full and carol as a bare number.
  follow(*c, {"d2"});
  EXPECT_EQ(next(*a), relayed("d1", "dev-b", "join"));
  EXPECT_EQ(next(*b), relayed("d1", "dev-a", "join"));

  ASSERT_TRUE(a->send(push("s1", change("d1", 1), 1)));
  proto::EventV2 ack = next(*a);
  EXPECT_EQ(ack.t, "ack");
  EXPECT_EQ(ack.id, 1);
  EXPECT_EQ(ack.space, "s1");
  EXPECT_EQ(ack.seq, 3);  // d1 and d2 took 1 and 2
  EXPECT_EQ(ack.prev, 0);

  // Over HTTP too; the second change of d1 names the first as its prev.
  TestResponse r = call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{change("d1", 2)}}),
                        alice().token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto pulled = proto::read<proto::ChangesResponseV2>(
      std::string_view(call("GET", "/v2/spaces/s1/changes?since=0", {}, bob().token).body));
  ASSERT_TRUE(pulled);
  ASSERT_EQ(pulled->changes.size(), 2u);

  for (std::size_t i = 0; i < 2; ++i) {
    // The socket's push is 3 and the HTTP one 4. Their prev values are 0, as d1 had no change
    // before, and then 3.
    const std::int64_t seq = 3 + static_cast<std::int64_t>(i);
    proto::EventV2 live = next(*b);
    EXPECT_EQ(live.t, "change");
    EXPECT_EQ(live.space, "s1");
    EXPECT_EQ(live.seq, seq);
    EXPECT_EQ(live.prev, i == 0 ? 0 : 3);
    EXPECT_EQ(live.change, pulled->changes[i]) << "the live change is the stored one";
    proto::EventV2 number = next(*c);
    EXPECT_EQ(number.t, "seq") << "carol does not follow d1";
    EXPECT_EQ(number.space, "s1");
    EXPECT_EQ(number.seq, seq);
  }

  // A repeated push is acknowledged with its first number and not sent again.
  ASSERT_TRUE(a->send(push("s1", change("d1", 1), 2)));
  // That the ack comes next also shows that alice's HTTP change was not sent back to her own
  // device's socket.
  ack = next(*a);
  EXPECT_EQ(ack.t, "ack");
  EXPECT_EQ(ack.seq, 3);
  EXPECT_EQ(ack.prev, 0);
  expect_quiet(*a);
  expect_quiet(*b);
  expect_quiet(*c);
}

TEST_F(LiveEvents, RefusedPushesAreNackedWithTheRoutesCode) {
  // Joining again replaces carol's editor role from the set-up, which the last case below relies
  // on.
  join("s1", carol(), "reader");
  // Stored before the sockets open. Done later, it would queue events for the members of s1 ahead
  // of the nacks. It also takes counter 1 of d1 for the conflict case.
  ASSERT_EQ(call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{change("d1", 1)}}),
                 alice().token)
                .status,
            200);
  Socket a = open(alice()), b = open(bob()), c = open(carol());
  struct Case {
    const char* what;
    TestSocket* by;
    proto::EventV2 push;
    const char* code;
  };
  // The space "s1/../s2" must be treated as a name, not resolved as a path. The conflict case
  // reuses counter 1 of d1 with different data; the same data would count as a repeat and be
  // acknowledged.
  const Case cases[] = {
      {"no change", b.get(), push("s1", std::nullopt, 10), "bad_request"},
      {"a space of others", b.get(), push("s2", change("d9", 1), 11), "not_member"},
      {"an unknown space", b.get(), push("s1/../s2", change("d9", 1), 12), "not_member"},
      {"an unregistered document", b.get(), push("s1", change("d7", 1), 13), "unknown_doc"},
      {"a counter taken by other data", a.get(), push("s1", change("d1", 1, "b3RoZXI="), 14), "conflict"},
      {"a reader", c.get(), push("s1", change("d2", 1), 15), "role_forbidden"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(k.by->send(k.push)) << k.what;
    proto::EventV2 e = next(*k.by);
    EXPECT_EQ(e.t, "nack") << k.what;
    EXPECT_EQ(e.id, k.push.id) << k.what;
    EXPECT_EQ(e.code, k.code) << k.what;
  }
}

TEST_F(LiveEvents, LivePushesObeyTheChangesRoutesOwnFaults) {
  Socket a = open(alice());
  auto script = [&](const std::string& fault) {
    // The fault names the HTTP route, though the pushes below travel over the socket. Each script
    // covers one push, so the next one needs its own.
    const std::string body = R"({"route":"POST /v2/spaces/{space}/changes","times":1,)" + fault + "}";
    ASSERT_EQ(call("POST", "/admin/faults", body, server->admin).status, 204);
  };
  script(R"("kind":"status","status":429,"body":"{\"code\":\"rate_limited\"}")");
  ASSERT_TRUE(a->send(push("s1", change("d1", 1), 1)));
  proto::EventV2 e = next(*a);
  EXPECT_EQ(e.t, "nack");
  EXPECT_EQ(e.code, "rate_limited");

  script(R"("kind":"drop")");
  ASSERT_TRUE(a->send(push("s1", change("d1", 1), 2)));
  EXPECT_FALSE(a->next(300ms)) << "a dropped push is not answered";

  // A delayed push is answered later; the socket is served meanwhile.
  script(R"("kind":"delay","delayMs":300)");
  // Taken before the send, so the measured time cannot come out shorter than the server's delay.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->send(push("s1", change("d1", 1), 3)));
  // follow() demands the echo as the very next event, so it would fail if the delayed push held up
  // the socket and its ack came first.
  EXPECT_EQ(follow(*a, {"d1"}), std::vector<std::string>{"d1"});
  e = next(*a);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(e.t, "ack");
  EXPECT_EQ(e.id, 3);
  EXPECT_EQ(e.seq, 3) << "the refused and the dropped push stored nothing";
}

TEST_F(LiveEvents, PresenceJoinsLeavesAndRelaysBetweenTheDocumentsFollowers) {
  Socket a = open(alice()), b = open(bob()), c = open(carol());
  follow(*a, {"d1"});
  follow(*c, {"d2"});
  // bob subscribes last and shares a document with each of the others, so his call causes all four
  // joins below. alice and carol share none and do not hear of each other.
  follow(*b, {"d1", "d2"});
  // Each side learns of the other on the documents they share.
  EXPECT_EQ(next(*a), relayed("d1", "dev-b", "join"));
  EXPECT_EQ(next(*b), relayed("d1", "dev-a", "join"));
  EXPECT_EQ(next(*b), relayed("d2", "dev-c", "join"));
  EXPECT_EQ(next(*c), relayed("d2", "dev-b", "join"));
  {
    // A second socket of bob's device (a reconnection while the server has
    // not yet seen the first go) hears of alice; alice hears nothing new,
    // then or when it closes.
    Socket again = open(bob());
    follow(*again, {"d1"});
    EXPECT_EQ(next(*again), relayed("d1", "dev-a", "join"));
    expect_quiet(*a);
  }

  ASSERT_TRUE(b->send(presence("d1", "1:c2VhbGVk")));
  // Also covers the closing of bob's second socket: a leave sent for it would be read here in
  // place of the relayed data.
  EXPECT_EQ(next(*a), relayed("d1", "dev-b", std::nullopt, "1:c2VhbGVk"));
  ASSERT_TRUE(a->send(presence("d2", "1:bm90IGZvbGxvd2Vk")));  // alice does not follow d2
  expect_quiet(*b);
  expect_quiet(*c);

  follow(*b, {"d2"});
  EXPECT_EQ(next(*a), relayed("d1", "dev-b", "leave"));
  expect_quiet(*c);  // bob still follows d2
  // Closing the socket counts as leaving the documents it still followed, here d2. alice had her
  // leave for d1 already and must not get another.
  b.reset();
  EXPECT_EQ(next(*c), relayed("d2", "dev-b", "leave"));
  expect_quiet(*a);
}

TEST_F(LiveEvents, BarePushesReachTheUsersConcerned) {
  // No socket subscribes to a document, so the pushes in this test cannot depend on following one.
  Socket a = open(alice()), b = open(bob()), c = open(carol());
  ASSERT_EQ(call("POST", "/v2/users/" + bob().keys.user_id + "/inbox", json_body(proto::InboxPostRequest{"c2VhbGVk", {}}),
                 alice().token)
                .status,
            204);
  EXPECT_EQ(next(*b), event("inbox"));
  expect_quiet(*a);
  // A new document key goes to every member of the document's space.
  ASSERT_EQ(call("POST", "/v2/spaces/s1/docs/d1/keys", proto::to_text(proto::KeyRecord{2, 1, "d3JhcHBlZA==", {}, {}}),
                 bob().token)
                .status,
            204);
  // bob posted the key and is told as well, unlike a pushed change, which is not sent back to its
  // author's device.
  for (TestSocket* s : {a.get(), b.get(), c.get()}) EXPECT_EQ(next(*s), event("keys"));

  // A team of alice and bob: appending to its roster pushes "roster", a key
  // rotation "roster" and "keys", to both and to nobody else.
  proto::CreateSpaceRequest space{"t1", "team", crypto::genesis_roster_entry(alice().keys, "t1", 5, 0),
                                  proto::EnvelopeDto{0, "c2VhbGVk", alice().keys.user_id}, std::nullopt};
  ASSERT_EQ(call("POST", "/v2/spaces", json_body(space), alice().token).status, 200);
  // Roster entries form a chain: this one names entry 0, the genesis, with the hash of its signed
  // bytes, and the rotation's entry below names entry 1, this one, in the same way. Changing one
  // entry changes the hash needed by the next.
  auto add = crypto::build_roster_entry(alice().keys, 0, sha256_hex(crypto::roster_entry_signing_bytes(space.roster_genesis, true)),
                                        "t1", "add", bob().keys.user_id, "editor", 6, 0);
  ASSERT_EQ(call("POST", "/v2/spaces/t1/roster", proto::to_text(add), alice().token).status, 200);
  proto::KeyRotationRequest rotation{1, "Y2hhaW4=", {{alice().keys.user_id, "b3duZXI="}}, {}};
  rotation.roster_entries.push_back(crypto::build_roster_entry(alice().keys, 1,
                                                               sha256_hex(crypto::roster_entry_signing_bytes(add, true)),
                                                               "t1", "rotate", alice().keys.user_id, std::nullopt, 9, 1));
  TestResponse r = call("POST", "/v2/spaces/t1/keys/rotate", proto::to_text(rotation), alice().token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The first "roster" belongs to the added member, the second to the rotation. bob gets the first
  // too, although that entry is what makes him a member.
  for (TestSocket* s : {a.get(), b.get()}) {
    EXPECT_EQ(next(*s), event("roster"));
    EXPECT_EQ(next(*s), event("roster"));
    EXPECT_EQ(next(*s), event("keys"));
  }
  expect_quiet(*c);
}

TEST_F(LiveEvents, ARevokedDeviceIsToldThenClosedAndRefused) {
  Socket a = open(alice()), b = open(bob());
  ASSERT_EQ(call("DELETE", "/v2/devices/dev-b", {}, bob().token).status, 204);
  EXPECT_EQ(next(*b), event("revoked"));
  // The notice is read first, so this checks the order as well: told, then closed.
  EXPECT_TRUE(b->read_until_closed(5s));
  expect_quiet(*a);

  auto again = TestSocket::open(server->port, server->pin, bob().token);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("upgrade refused: 401")) << again.error().message;
  // A revoked device gets its own code, whereas an unknown token is refused as unauthorized.
  EXPECT_NE(again.error().message.find("device_revoked"), std::string::npos) << again.error().message;
}

TEST_F(LiveEvents, AClientThatStopsReadingIsDroppedWithoutHoldingUpTheOthers) {
  Socket a = open(alice()), b = open(bob());
  follow(*a, {"d1"});
  follow(*b, {"d1"});
  ASSERT_EQ(next(*a).code, "join");
  ASSERT_EQ(next(*b).code, "join");
  // Reading is paused and the receive buffer is small, so unread data soon piles up on the
  // server's side.
  Socket slow = open(carol(), {.paused = true, .receive_buffer = 4096});
  // Sent by hand because follow() would wait for the echo, which a paused socket does not read.
  proto::EventV2 sub = event("sub");
  sub.docs = std::vector<std::string>{"d1"};
  ASSERT_TRUE(slow->send(sub));
  // The joins show that the server has handled the slow client's subscription, so the presence
  // sent from here on is meant for it too.
  EXPECT_EQ(next(*a), relayed("d1", "dev-c", "join"));
  EXPECT_EQ(next(*b), relayed("d1", "dev-c", "join"));

  // Far more than the slow socket's queue and buffers hold, in batches the
  // fast reader must receive in time.
  constexpr int kBatches = 60, kBatch = 100;
  // Each message carries 3002 bytes of data; 60 batches of 100 make 6000 messages, about 18 MB.
  const std::string data = "1:" + std::string(3000, 'p');
  bool dropped = false;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int i = 0; i < kBatch; ++i) ASSERT_TRUE(a->send(presence("d1", data)));
    // bob reads each batch before the next is sent, so he is at most 100 messages behind and is
    // not himself taken for a stalled client.
    for (int i = 0; i < kBatch; ++i) {
      auto e = b->next(5s);
      ASSERT_TRUE(e) << "batch " << batch << ": " << e.error().message;
      if (e->code == "leave") {
        EXPECT_EQ(e->from, "dev-c");
        dropped = true;
        // The leave is not one of the hundred messages, so its turn is given back; otherwise one
        // message would stay unread and upset the later reads.
        --i;
        continue;
      }
      ASSERT_EQ(e->data, data);
    }
  }
  // The server may drop the slow client after bob's last batch was read; the leave is then still
  // to come.
  if (!dropped) {
    EXPECT_EQ(next(*b), relayed("d1", "dev-c", "leave"));
  }
  slow->resume();
  auto read = slow->read_until_closed(10s);
  ASSERT_TRUE(read) << read.error().message;
  // Fewer than the 6000 sent shows that the server gave up on the client and did not deliver the
  // whole backlog once reading resumed.
  EXPECT_LT(*read, static_cast<std::size_t>(kBatches * kBatch));
}

}  // namespace live_events_test
}  // namespace plumwick::sync_test
