// The live state's own rules, without a server: the seen window, the reply
// slots and the reset, held-back changes and their order, the back-off,
// and presence messages (positions, opening, the checks of a sender).
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/base64.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/account.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/live/intake.h"
#include "engine/sync/live/presence.h"
#include "engine/sync/live/session.h"
#include "engine/sync/base/context.h"

namespace plumwick::sync {
namespace live_state_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The document key is the same fixed bytes each time, so a text sealed by a test opens with the
// keys that the `doc_keys` port derives for the same page and version.
crypto::DocKeys keys_of(const std::string& doc, std::int64_t kv) {
  std::array<std::uint8_t, 32> dk{};
  dk.fill(3);
  return *crypto::derive_doc_keys(doc, kv, crypto::ByteView(dk));
}

// A live state over a real signed-in account of its own (no server).
class LiveStateTest : public ::testing::Test {
 protected:
  // The thread starts before anything that can fail: gtest runs TearDown even after a failed
  // ASSERT here, and its `join` needs a running thread.
  void SetUp() override {
    thread = std::thread([this] { io.run(); });
    auto r = repo::Repo::open(dir.path() / "ws", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
    const crypto::UserKeys user = crypto::account::new_account_root();
    const crypto::SigningKey device = crypto::new_sign_keypair();
    proto::AccountCredentials c;
    c.user_id = user.user_id;
    c.device_id = "dev-me";
    c.servers = {"https://127.0.0.1:1"};
    c.token = "t";
    c.ars = base64::encode_url(user.ars.bytes());
    c.device_seed = base64::encode_url(device.seed().bytes());
    // Signed by the user created above, so it checks out against this account; the `device_cert`
    // port hands out the same certificate for "dev-other".
    c.device_cert = crypto::account::sign_device_cert(user, "dev-me", device.public_key(), "Me", "linux", 1);
    auto a = account::SyncAccount::open(io.get_executor(), store, c);
    ASSERT_TRUE(a) << a.error().message;
    account = *a;
  }
  // The thread has to be joined before the fixture goes away, as destroying a joinable std::thread
  // terminates the program. Dropping the work guard and stopping the context is what lets `run`
  // return.
  void TearDown() override {
    state.reset();
    work.reset();
    io.stop();
    thread.join();
  }
  // Replaces the clock, key, certificate and name ports whatever the caller passed; the others,
  // such as `apply_change`, are kept as given.
  std::shared_ptr<LiveState> make(LivePorts ports = {}) {
    ports.now_ms = [this] { return clock.load(); };
    ports.doc_keys = [](std::string_view doc, std::optional<std::int64_t> kv) -> std::optional<crypto::DocKeys> {
      // Versions 1 and 2 exist and a request without a version means 2. Version 3 has no key,
      // which the "no cached key" case below relies on.
      const std::int64_t v = kv.value_or(2);
      if (v != 1 && v != 2) return std::nullopt;
      return keys_of(std::string(doc), v);
    };
    // Three kinds of sender: "dev-other" belongs to this user, "dev-stranger" carries a
    // certificate naming another user, and any other device has none.
    ports.device_cert = [this](std::string_view device) -> std::optional<proto::DeviceCertDto> {
      if (device == "dev-other") return account->credentials().device_cert;  // of this user
      if (device == "dev-stranger") {
        auto c = account->credentials().device_cert;
        c.u = "someone-else";
        return c;
      }
      return std::nullopt;
    };
    ports.name_of = [](std::string_view user) -> std::optional<NameRecord> {
      if (user == "blank") return NameRecord{"   ", std::nullopt};
      return NameRecord{"Name of " + std::string(user), "#f00"};
    };
    state = std::make_shared<LiveState>(io.get_executor(), std::make_shared<SyncContext>(account, true, SyncStatus{}),
                                        std::move(ports));
    return state;
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    // Blocks the test thread until the coroutine has finished on the `io` thread, and rethrows
    // what it threw. Calling it from the `io` thread would deadlock, since that one thread would
    // wait for itself.
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  // Declared first and so destroyed last, after the store whose repo lives in it.
  plumwick::testing::TempDir dir;
  asio::io_context io{1};
  // Keeps `io.run()` from returning while no coroutine is queued, as between two calls of `run`.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread;
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> account;
  std::shared_ptr<LiveState> state;
  // Moves only when a test changes it, so ages and time stamps are exact; atomic because the `io`
  // thread may read it too.
  std::atomic<std::int64_t> clock{1'000'000};
};

TEST_F(LiveStateTest, TheSeenWindowAnswersWhetherEverythingArrived) {
  auto s = make();
  // The arguments are the space, a number and the base it rests on. Here 7 rests on 6, 6 on 5, and
  // 5 on itself, so the chain up to 7 is whole.
  s->record_seen("sp", 5, 5);
  s->record_seen("sp", 6, 5);
  s->record_seen("sp", 7, 6);
  const struct {
    const char* space;
    std::int64_t seq;
    bool through;
  } cases[] = {{"sp", 7, true}, {"sp", 8, false}, {"other", 7, false}, {"sp", 5, true}};
  // 8 was never recorded, and "other" has no window at all; both answer false, which in
  // `dispatch_event` wakes the pass.
  for (const auto& c : cases) EXPECT_EQ(s->seen_through(c.space, c.seq), c.through) << c.space << " " << c.seq;
  s->record_seen("sp", 7, 4);  // an existing number only gets its base replaced; 4 is missing
  EXPECT_FALSE(s->seen_through("sp", 7));
  s->record_seen("gap", 2000, 1);  // too far back to be in any window
  EXPECT_FALSE(s->seen_through("gap", 2000));
  s->record_seen("old", 10, 20);  // a base beyond the number itself
  EXPECT_TRUE(s->seen_through("old", 10));
  // At most 512 numbers: the oldest goes first.
  for (std::int64_t n = 1; n <= 513; ++n) s->record_seen("big", n, n);
  // 513 numbers were recorded and 512 fit, so 1 is gone while 2 to 513 remain. Each has itself as
  // its base and thus answers without its neighbours.
  EXPECT_FALSE(s->seen_through("big", 1));
  EXPECT_TRUE(s->seen_through("big", 2));
  EXPECT_TRUE(s->seen_through("big", 513));
}

TEST_F(LiveStateTest, ReplySlotsAndTheReset) {
  auto s = make();
  // An answer that comes before anyone waits is kept by the slot.
  auto early = s->register_reply(1);
  proto::EventV2 ack;
  ack.t = "ack";
  ack.seq = 9;
  // True means that an entry with this id was waiting. Delivery removes the entry, but the
  // caller's `early` still holds the slot and with it the answer, which the later wait returns.
  EXPECT_TRUE(s->deliver_reply(1, ack));
  EXPECT_FALSE(s->deliver_reply(1, ack));  // the entry is gone
  EXPECT_EQ(run(early->wait(1s)), std::optional(ack));
  // Taken out without an answer: closed, at once.
  auto forgotten = s->register_reply(2);
  s->forget_reply(2);
  EXPECT_EQ(run(forgotten->wait(5s)), std::nullopt);
  // A reset answers every waiting request "disconnected" and forgets the
  // connection's tables.
  auto w3 = s->register_reply(3);
  auto w4 = s->register_reply(4);
  // Fills the tables one by one, so that the checks after the reset show what is emptied and what
  // is kept.
  s->set_subscribed({"p"});
  s->put_peer("p", Peer{std::nullopt, "u", "dev-x", "", std::nullopt, false, false, true});
  s->park("p", PendingChange{{}, 1, 2, "sp", 0});
  s->put_share_checked({"p"});
  s->refuse("r");
  s->connected = true;
  s->reset();
  for (auto* slot : {&w3, &w4}) {
    // The nack is already in the slot, so the wait returns it instead of an empty result; a
    // waiting request can treat a lost connection like a refusal.
    auto reply = run((*slot)->wait(1s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->t, "nack");
    EXPECT_EQ(reply->code, std::optional<std::string>("disconnected"));
  }
  EXPECT_FALSE(s->connected);
  EXPECT_TRUE(s->subscribed().empty());
  EXPECT_FALSE(s->any_peers("p"));
  EXPECT_EQ(s->parked_count(), 0u);
  EXPECT_TRUE(s->take_share_checked().empty());
  EXPECT_TRUE(s->is_refused("r"));  // kept across a disconnect
}

TEST_F(LiveStateTest, HeldBackChangesApplyInOrderAndExpire) {
  // The document holds changes up to `held`; a change applies when its prev
  // is covered.
  std::vector<std::int64_t> order;
  std::int64_t held = 0;
  LivePorts p;
  // Stands in for the real apply step and keeps only the rule that matters here: a change fits
  // when its `prev` is at most `held`. The lambda runs on the `io` thread, yet `order` and `held`
  // need no lock, because `run` returns only after the coroutine is done.
  p.apply_change = [&](LiveState&, std::optional<std::int64_t> prev, std::string, proto::ChangeDto c)
      -> asio::awaitable<LiveApply> {
    if (!prev) co_return LiveApply::left_to_pass;
    if (*prev > held) co_return LiveApply::out_of_order;
    order.push_back(*c.seq);
    held = std::max(held, *c.seq);
    co_return LiveApply::applied;
  };
  auto s = make(std::move(p));
  auto change_event = [](std::int64_t seq, std::optional<std::int64_t> prev) {
    proto::EventV2 e;
    e.t = "change";
    e.space = "sp";
    e.seq = seq;
    e.prev = prev;
    e.change = proto::ChangeDto{"d", "00000000000000ab", seq, 1, 1, "dev-x", "", "", seq, {}, {}};
    return e;
  };
  // 3 needs 2 and 2 needs 1, while `held` is still 0, so both are out of order and parked.
  for (std::int64_t seq : {3, 2}) run(dispatch_event(s, change_event(seq, seq - 1)));
  EXPECT_EQ(s->parked_count(), 2u);
  // Its `prev` of 0 is covered, so 1 applies and raises `held` to 1. That lets the parked 2 apply,
  // and then 3, all within this one dispatch.
  run(dispatch_event(s, change_event(1, 0)));
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(s->parked_count(), 0u);
  EXPECT_EQ(s->applied_count, 3u);
  EXPECT_TRUE(s->seen_through("sp", 3));
  // Without "prev" the change is the pass's.
  run(dispatch_event(s, change_event(4, std::nullopt)));
  EXPECT_EQ(s->left_to_pass_count, 1u);
  // A change waiting for one that never comes: kept at 499 ms, dropped at 500.
  run(dispatch_event(s, change_event(9, 8)));
  EXPECT_EQ(s->expire_parked(clock + 499, 500ms), 0u);
  // The age limit is inclusive: a change exactly 500 ms old is dropped.
  EXPECT_EQ(s->expire_parked(clock + 500, 500ms), 1u);
  EXPECT_EQ(s->parked_count(), 0u);
}

TEST_F(LiveStateTest, EventsWithoutTheirKeysAreIgnored) {
  auto s = make();
  // The rows share one state and run in order, so each expectation includes the effect of the rows
  // above it. The two subscribed pages from the third row are still there after the greeting,
  // until a "sub" without `docs` clears them.
  const struct {
    const char* text;
    bool connected;
    std::size_t subscribed;
  } cases[] = {
      {R"({"t":"hello"})", false, 0},
      {R"({"t":"hello","id":0})", false, 0},
      {R"({"t":"sub","docs":["a","b"]})", false, 2},
      {R"({"t":"hello","id":4})", true, 2},
      {R"({"t":"sub"})", true, 0},
      {R"({"t":"ack"})", true, 0},
      {R"({"t":"unknown","id":4})", true, 0},
  };
  for (const auto& c : cases) {
    auto e = proto::read<proto::EventV2>(std::string_view(c.text));
    ASSERT_TRUE(e) << c.text;
    run(dispatch_event(s, *e));
    EXPECT_EQ(s->connected.load(), c.connected) << c.text;
    EXPECT_EQ(s->subscribed().size(), c.subscribed) << c.text;
  }
  // A "sub" that drops a page drops its peers.
  run(dispatch_event(s, *proto::read<proto::EventV2>(std::string_view(R"({"t":"sub","docs":["a"]})"))));
  s->put_peer("a", Peer{std::nullopt, "u", "dev-x", "", std::nullopt, false, false, true});
  s->put_peer("b", Peer{std::nullopt, "u", "dev-x", "", std::nullopt, false, false, true});
  // The new list names only "b", so the peers of "a" go and those of "b" stay, although "b" was
  // not subscribed when its peer was added.
  run(dispatch_event(s, *proto::read<proto::EventV2>(std::string_view(R"({"t":"sub","docs":["b"]})"))));
  EXPECT_FALSE(s->any_peers("a"));
  EXPECT_TRUE(s->any_peers("b"));
}

TEST(LiveBackoff, DoublesToItsCapWithAQuarterOfJitter) {
  using ms = std::chrono::milliseconds;
  std::vector<long> waits;
  // Follows the delay as the session does, without jitter: 32000 would double to 64000 and is held
  // at 60000, where it then stays.
  ms delay(1000);
  for (int i = 0; i < 8; ++i) {
    waits.push_back(delay.count());
    delay = next_backoff(delay, ms(60000));
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  EXPECT_EQ(backoff_wait(ms(1000), 0), ms(1000));
  EXPECT_EQ(backoff_wait(ms(1000), 250), ms(1250));
  // 251 modulo 251 is 0, so the jitter wraps round instead of passing a quarter of the delay.
  EXPECT_EQ(backoff_wait(ms(1000), 251), ms(1000));
  // The largest possible `random` checks that the sum stays in range: the divisor is 60000 / 4 + 1
  // = 15001, so at most 15000 ms are added.
  EXPECT_EQ(backoff_wait(ms(60000), ~std::uint64_t{0}), ms(60000 + (~std::uint64_t{0} % 15001)));
}

TEST(PresencePositions, ReadTheFourShapesAndRefuseTheRest) {
  // `after` is compared for valid rows only; in the refused ones its value has no effect.
  const struct {
    const char* text;
    bool valid;
    bool after;
  } cases[] = {
      {R"({"p":["title"],"s":"a"})", true, true},
      {R"({"p":["b","blk","t"],"e":"00000000000000ab:3","s":"b"})", true, false},
      {R"({"p":["prop","p1","t"]})", true, true},  // "s" absent: after
      {R"({"p":["b","row","cell","col"],"s":"a"})", true, true},
      {R"({"p":["title"],"s":"x"})", false, true},
      {R"({"p":["b","blk"]})", false, true},
      {R"({"p":["b",3,"t"]})", false, true},
      {R"({"p":["title"],"e":"nope"})", false, true},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    auto pos = presence::read_position(*v);
    EXPECT_EQ(pos.has_value(), c.valid) << c.text;
    if (!pos) continue;
    EXPECT_EQ(pos->after, c.after) << c.text;
    // Compares positions, not texts: a position read without "s" may be written with it and must
    // still read back equal.
    EXPECT_EQ(presence::read_position(presence::write_position(*pos)), pos) << c.text;
  }
}

TEST_F(LiveStateTest, RemoteMessagesOpenOnlyWhenTheyCheckOut) {
  auto s = make();
  const std::string me = account->user_id();
  // Builds what a sender puts on the wire: the key version, a colon, the sealed text. `prefix`
  // replaces the written version while the sealing still uses `kv`, so "+1" tests only how the
  // number is read.
  auto sealed = [](std::int64_t kv, const std::string& text, std::string prefix = "") {
    return (prefix.empty() ? std::to_string(kv) : prefix) + ":" +
           crypto::seal_presence(keys_of("pg", kv), crypto::as_bytes(text));
  };
  const std::string sel = R"("sel":{"anchor":{"p":["title"],"s":"a"},"head":{"p":["title"],"s":"b"}})";
  // The names follow a fallback: "Ann" comes from the message, while an absent or blank name is
  // replaced by what the `name_of` port gives for the user. In the last row the head has an empty
  // path, so the whole selection is dropped, but the message still opens.
  const struct {
    const char* name;
    std::string from;
    std::string data;
    bool opens;
    bool verified, is_me, selection;
    std::string peer_name;
  } cases[] = {
      {"own other device", "dev-other", sealed(1, R"({"user":")" + me + R"(","device":"dev-other","name":"Ann",)" + sel + "}"),
       true, true, true, true, "Ann"},
      {"plus sign", "dev-other", sealed(1, R"({"user":")" + me + R"(","device":"dev-other"})", "+1"), true, true, true,
       false, "Name of " + me},
      {"empty version", "dev-other", sealed(1, R"({"user":"u","device":"dev-other"})", ""), true, true, true, false, ""},
      {"unknown certificate: flagged", "dev-new", sealed(1, R"({"user":")" + me + R"(","device":"dev-new","name":"  "})"),
       true, false, false, false, "Name of " + me},
      {"certificate of another user", "dev-stranger", sealed(1, R"({"user":")" + me + R"(","device":"dev-stranger"})"),
       false, false, false, false, ""},
      {"device differs from the sender", "dev-other", sealed(1, R"({"user":")" + me + R"(","device":"dev-x"})"), false,
       false, false, false, ""},
      {"no cached key", "dev-other", sealed(3, R"({"user":"u","device":"dev-other"})"), false, false, false, false, ""},
      {"no colon", "dev-other", "1", false, false, false, false, ""},
      {"lone minus", "dev-other", "-:abc", false, false, false, false, ""},
      {"bad selection kept out", "dev-other",
       sealed(1, R"({"user":")" + me + R"(","device":"dev-other","typing":"yes","sel":{"anchor":{"p":["title"]},"head":{"p":[]}}})"),
       true, true, true, false, "Name of " + me},
  };
  for (const auto& c : cases) {
    // The empty prefix case is built with the real version and then cut.
    std::string data = c.data;
    // `sealed` takes an empty prefix to mean the default version, so this row arrives as "1:..."
    // and is cut to ":..." here.
    if (std::string(c.name) == "empty version") data = data.substr(data.find(':'));
    auto peer = presence::open_remote(*s, "pg", c.from, data);
    // Overrides the table for the cut row, which must be refused; its other expectations are then
    // never compared.
    const bool opens = std::string(c.name) == "empty version" ? false : c.opens;
    ASSERT_EQ(peer.has_value(), opens) << c.name;
    // A refused message yields no peer, so there is nothing further to compare.
    if (!peer) continue;
    EXPECT_EQ(peer->verified, c.verified) << c.name;
    EXPECT_EQ(peer->me, c.is_me) << c.name;
    EXPECT_EQ(peer->selection.has_value(), c.selection) << c.name;
    EXPECT_EQ(peer->name, c.peer_name) << c.name;
    EXPECT_FALSE(peer->typing) << c.name;  // absent or not a boolean
  }
}

TEST_F(LiveStateTest, TheSenderSendsNothingWithoutAConnection) {
  auto s = make();
  s->set_subscribed({"pg"});
  // `set_local` returns true only for a page where someone else is present, so the page gets a
  // peer first.
  s->put_peer("pg", Peer{std::nullopt, "u", "dev-x", "", std::nullopt, false, false, true});
  // Recorded on a page with a peer: queued once however often it is recorded.
  EXPECT_TRUE(presence::set_local(*s, "pg", std::nullopt, true));
  EXPECT_TRUE(presence::set_local(*s, "pg", std::nullopt, false));
  // Two recordings gave one queue entry: the first call takes it and the second finds the queue
  // empty.
  EXPECT_EQ(s->next_presence(), std::optional<std::string>("pg"));
  EXPECT_EQ(s->next_presence(), std::nullopt);
  // Nobody else is on "alone", so its presence is not queued.
  EXPECT_FALSE(presence::set_local(*s, "alone", std::nullopt, true));
  EXPECT_EQ(s->next_presence(), std::nullopt);
  // The message: name (not blank) and colour of the own record, typing only
  // when true.
  const std::string text = presence::message_text(*s, LocalPresence{std::nullopt, true});
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // Position 0 fixes the start of the text: the user, the device and the name, in that order.
  EXPECT_EQ(text.find(R"({"user":")" + account->user_id() + R"(","device":"dev-me","name":"Name of )"), 0u) << text;
  // 1000000 is the fixture's clock, and the closing brace shows that the time is the last key.
  EXPECT_NE(text.find(R"("color":"#f00","typing":true,"t":1000000})"), std::string::npos) << text;
  EXPECT_EQ(presence::message_text(*s, LocalPresence{}).find("typing"), std::string::npos);
  proto::EventV2 presence_event;
  presence_event.t = "presence";
  // No session ran, so the state has neither a greeting nor a writer, and the send reports failure
  // instead of waiting for a connection.
  EXPECT_FALSE(run(live_send(s, presence_event)));
}

}  // namespace live_state_test
}  // namespace plumwick::sync
