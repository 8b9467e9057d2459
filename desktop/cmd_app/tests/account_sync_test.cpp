/*
 * Calls command handlers straight from the command table against one open account, then compares
 * their JSON answers and what the repository holds afterwards. The fixture leaves the account
 * without a sync side; a test that needs one fills a `FakeSync` and hands it over with `set_sync`,
 * after which views and person cards draw on it. Forwarders started in the background are observed
 * by polling the events the fake shell recorded, while those called directly must return by
 * themselves before the test goes on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/background/forwarders.h"
#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_db/db_lists.h"
#include "desktop/lib/commands.h"
#include "desktop/testing/fake_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/crypto/invite_links.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop {
namespace account_sync_test {

using testing::FakeSync;

// GoogleTest builds a new fixture for each test, so notices, names and triggers stored by one test
// are not seen by the next.
struct Accounts : ::testing::Test {
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
  }
  // Runs the handler on the test's own thread without the dispatcher, so a failure comes back as a
  // `Result` whose message can be compared directly.
  CommandResult call(const std::string& name, json::Value args) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    Call c{*fx.st, name, Args(name, args)};
    return entry->handler(c);
  }
  // Shows the first account only, which is enough while the fixture's account is the only one.
  json::Value view() { return accounts_view(*fx.st).at(0); }
  // On failure the assertion leaves this helper alone; the calling test continues with its next
  // statement.
  void with_repo(const std::function<void(repo::Repo&)>& f) { ASSERT_TRUE(ws->with_repo(f)); }
  std::vector<directory::Notice> notices() {
    std::vector<directory::Notice> out;
    with_repo([&](repo::Repo& r) { out = directory::inbox_items(r); });
    return out;
  }

  // Declared first and so destroyed last: `ws` lets go of the account before the state that opened
  // it is torn down.
  testing::StateFixture fx;
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::string account;
  AccountPtr ws;
};

TEST_F(Accounts, ViewOfALocalAndOfASignedInAccount) {
  json::Value local = view();
  EXPECT_EQ(local["configured"], json::Value(false));
  for (const char* key : {"username", "server", "deviceName", "status"}) EXPECT_TRUE(local[key].is_null()) << key;

  // The user name of the view comes from this stored row; the credentials set below carry only the
  // id "user-1".
  with_repo([](repo::Repo& r) { EXPECT_TRUE(r.kv_set("sync2.h2.me", R"({"username":"ana","nextChangeAt":null,"supported":true})")); });
  auto sync = std::make_shared<FakeSync>();
  sync->creds = SyncCredentialsView{"user-1", "", {"https://first.example"},
                                    {{"https://pinned.example", "ab12"}, {"https://open.example", ""}}};
  sync->status_channel.publish(json::Object{{"state", "idle"}, {"pending", 0}});
  ws->set_sync(sync);
  json::Value signed_in = view();
  // Comparing the text checks the order of the keys as well as their values. Colour, origin and
  // personal space are taken from the earlier view because signing in must leave them as they
  // were.
  EXPECT_EQ(json::to_text(signed_in), json::to_text(json::Object{{"id", account},
                                                                 {"color", local["color"]},
                                                                 {"origin", local["origin"]},
                                                                 {"name", ""},
                                                                 {"user", "user-1"},
                                                                 {"username", "ana"},
                                                                 {"personalSpace", local["personalSpace"]},
                                                                 {"configured", true},
                                                                 {"server", "https://open.example"},
                                                                 {"deviceName", ""},
                                                                 {"status", json::Object{{"state", "idle"}, {"pending", 0}}}}));

  // Every endpoint pinned: the first server address; none at all: null.
  sync->creds->endpoints = {{"https://pinned.example", "ab12"}};
  EXPECT_EQ(view()["server"], json::Value("https://first.example"));
  // The pinned endpoint is still in the list here, so the null below also shows that a pinned
  // address is not used as a last resort.
  sync->creds->servers.clear();
  EXPECT_TRUE(view()["server"].is_null());
}

TEST_F(Accounts, RemovalStopsAndRevokesWhenAskedEvenWhenTheServerFails) {
  auto sync = std::make_shared<FakeSync>();
  // The fake counts the revoke call and then reports failure; the account must be gone all the
  // same.
  sync->revoke_fails = true;
  ws->set_sync(sync);
  ASSERT_TRUE(call("account_remove", json::Object{{"account", account}, {"revoke", true}}));
  EXPECT_EQ(sync->stops, 1);
  EXPECT_EQ(sync->revokes, 1);
  EXPECT_FALSE(fx.st->account(account));

  // Without revoke the server is not asked.
  const std::string other = fx.st->accounts_snapshot().front().id;
  // `other` is the account that took the place of the removed one: the list is not left empty when
  // its last account goes. It gets a fake of its own, so its counters start at zero.
  auto other_sync = std::make_shared<FakeSync>();
  fx.st->account(other).value()->set_sync(other_sync);
  ASSERT_TRUE(call("account_remove", json::Object{{"account", other}, {"revoke", false}}));
  EXPECT_EQ(other_sync->stops, 1);
  EXPECT_EQ(other_sync->revokes, 0);
}

TEST_F(Accounts, ForwardersSendStatusAtOnceThenChangesAndTeamEvents) {
  auto sync = std::make_shared<FakeSync>();
  sync->status_channel.publish(json::Object{{"state", "syncing"}});
  start_account_forwarders(*fx.st, account, sync);
  // The forwarders run beside the test, so this looks up to 200 times, 10 ms apart, for about two
  // seconds in all. Each round collects from the start again to avoid counting an event twice. On
  // timeout it returns what it has, and the size check at the caller reports the shortfall.
  auto events_named = [&](std::string_view name, std::size_t n) {
    std::vector<json::Value> got;
    for (int i = 0; i < 200 && got.size() < n; ++i) {
      got.clear();
      for (const auto& e : fx.shell.events())
        if (e.name == name) got.push_back(e.payload);
      if (got.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  };
  // Waiting for this event before the next publish makes sure that "syncing" has been forwarded
  // before "idle" replaces it as the current status.
  auto first = events_named("sync", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::to_text(first[0]), R"({"account":")" + account + R"(","status":{"state":"syncing"}})");

  sync->status_channel.publish(json::Object{{"state", "idle"}});
  sync->team_channel.send(json::Object{{"t", "memberJoined"}, {"space", "s"}, {"user", "u"}});
  auto statuses = events_named("sync", 2);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1]["status"]["state"], json::Value("idle"));
  // Needs a wait of its own: two "sync" events having arrived says nothing about how far the team
  // forwarder is.
  auto team = events_named("team", 1);
  ASSERT_EQ(team.size(), 1u);
  EXPECT_EQ(json::to_text(team[0]), R"({"account":")" + account + R"(","event":{"t":"memberJoined","space":"s","user":"u"}})");
}

TEST_F(Accounts, TeamForwarderEndsWhenItFallsBehindOrTheChannelCloses) {
  // With room for two values, sending 0, 1 and 2 before the first read pushes one out. The
  // forwarder then ends without sending even the values that remain, so the interface gets no
  // stream with a gap in it.
  TeamEventChannel channel(2);
  auto rx = channel.subscribe();
  for (int i = 0; i < 3; ++i) channel.send(json::Value(i));
  forward_team_events(*fx.st, account, rx);  // lagged: returns at once
  EXPECT_TRUE(fx.shell.events().empty());

  // A new subscription starts after what was already sent, so it sees 7 and none of the earlier
  // values.
  auto rx2 = channel.subscribe();
  channel.send(json::Value(7));
  // Closing is what lets the direct call below return. It does not discard 7, which was sent
  // before it.
  channel.close();
  forward_team_events(*fx.st, account, rx2);  // the one kept value, then closed
  ASSERT_EQ(fx.shell.events().size(), 1u);
  EXPECT_EQ(fx.shell.events()[0].payload["event"], json::Value(7));

  // Nothing was published on this channel, yet its current value is still forwarded once, which
  // takes the event count from 1 to 2.
  StatusChannel status;
  status.close();
  forward_sync_status(*fx.st, account, status.subscribe());  // current value, then closed
  EXPECT_EQ(fx.shell.events().size(), 2u);
}

TEST_F(Accounts, InboxRead) {
  // Time and payload are derived from the id, as in id 2 with time 20 and payload {"k":2}, so a
  // notice whose fields got mixed up with another's fails the comparison.
  auto notice = [](std::int64_t id, bool read) { return directory::Notice{id, "u", id * 10, json::Object{{"k", id}}, read}; };
  with_repo([&](repo::Repo& r) {
    // The changes recorded up to here are drained after the store, so that the first check below
    // sees only what the command itself caused.
    ASSERT_TRUE(directory::inbox_items_put(r, {notice(1, false), notice(2, false), notice(3, true)}));
    (void)r.take_changes();
  });
  // Each successful call must answer null and record exactly one team change. The fallback value 1
  // keeps a failed call from looking like the expected null.
  auto read = [&](json::Array ids, bool remove) {
    auto r = call("inbox_read", json::Object{{"account", account}, {"ids", std::move(ids)}, {"remove", remove}});
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(r.value_or(json::Value(1)), json::Value());
    std::vector<repo::RepoChange> changes;
    with_repo([&](repo::Repo& repo) { changes = repo.take_changes(); });
    EXPECT_EQ(changes, std::vector<repo::RepoChange>{repo::RepoChange::team()});
  };
  // Id 99 is not stored: it is passed over without an error, and notice 2 is still marked.
  read({json::Value(2), json::Value(99)}, false);
  EXPECT_EQ(notices(), (std::vector<directory::Notice>{notice(1, false), notice(2, true), notice(3, true)}));
  read({}, true);  // removes nothing, still stores and notifies
  EXPECT_EQ(notices().size(), 3u);
  read({}, false);  // marks every notice
  EXPECT_EQ(notices(), (std::vector<directory::Notice>{notice(1, true), notice(2, true), notice(3, true)}));
  // Removal ignores the read mark and touches only the named ids; notice 2 keeps the mark it got
  // earlier.
  read({json::Value(1), json::Value(3)}, true);
  EXPECT_EQ(notices(), (std::vector<directory::Notice>{notice(2, true)}));

  // A list that cannot be stored fails the command rather than passing for done.
  with_repo([&](repo::Repo& r) {
    // The trigger aborts inserts into `kv` but leaves reads working, so the command gets as far as
    // writing its list. Even the call below, which removes nothing, writes and therefore has to
    // fail.
    ASSERT_TRUE(r.db().exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  });
  EXPECT_FALSE(call("inbox_read", json::Object{{"account", account}, {"ids", json::Array{}}, {"remove", true}}));

  EXPECT_EQ(call("inbox_read", json::Object{{"account", "nobody"}, {"ids", json::Array{}}, {"remove", false}}).error().message,
            "unknown account nobody");
  // 1.5 is a JSON number but not an integer, so the message names the argument and the command.
  EXPECT_TRUE(call("inbox_read", json::Object{{"account", account}, {"ids", json::Array{json::Value(1.5)}}, {"remove", false}})
                  .error()
                  .message.starts_with("invalid args `ids` for command `inbox_read`"));
}

TEST_F(Accounts, InboxListsTheStoredNoticesWithTheirSenders) {
  auto listed = call("inbox", json::Object{{"account", account}});
  ASSERT_TRUE(listed) << listed.error().message;
  // With nothing stored the answer is an empty array, not null.
  EXPECT_EQ(*listed, json::Value(json::Array{}));
  directory::Notice known{7, "user-2", 70, json::Object{{"t", "invite"}, {"link", "<b>x</b>"}}, true, true};
  directory::Notice stranger{8, "user-3", 80, json::Object{{"t", "invite"}}, false, false};
  with_repo([&](repo::Repo& r) { ASSERT_TRUE(directory::inbox_items_put(r, {stranger, known})); });
  listed = call("inbox", json::Object{{"account", account}});
  ASSERT_TRUE(listed) << listed.error().message;
  // Notice 8 comes before 7, and the markup in the link returns exactly as stored, without
  // escaping. The names are empty because no sync side is set to supply them.
  EXPECT_EQ(json::to_text(*listed),
            R"([{"id":8,"from":{"userId":"user-3","name":"","me":false,"trust":"trusted"},"at":80,"read":false,)"
            R"("payload":{"t":"invite"},"verified":false},)"
            R"({"id":7,"from":{"userId":"user-2","name":"","me":false,"trust":"trusted"},"at":70,"read":true,)"
            R"("payload":{"t":"invite","link":"<b>x</b>"},"verified":true}])");
  EXPECT_EQ(call("inbox", json::Object{{"account", "nobody"}}).error().message, "unknown account nobody");
}

TEST_F(Accounts, PersonViews) {
  std::string me;
  with_repo([&](repo::Repo& r) {
    // Without a sync side, the user's own card takes its name from this row.
    EXPECT_TRUE(r.kv_set("user_name", "Ana"));
    me = r.user_id();
  });
  EXPECT_EQ(json::to_text(display_name_of(*ws, me)),
            R"({"userId":")" + me + R"(","name":"Ana","me":true,"trust":"trusted"})");
  EXPECT_EQ(json::to_text(display_name_of(*ws, "other")), R"({"userId":"other","name":"","me":false,"trust":"trusted"})");

  auto sync = std::make_shared<FakeSync>();
  sync->people["other"] = json::Object{{"userId", "other"}, {"name", "Bo"}};
  ws->set_sync(sync);
  // Once a sync side is set it supplies the cards, the user's own included, and the stored "Ana"
  // no longer answers.
  EXPECT_EQ(display_name_of(*ws, "other")["name"], json::Value("Bo"));
  EXPECT_TRUE(display_name_of(*ws, me).is_null());  // the sync side could not write it
}

TEST(AccountSupport, DeviceNames) {
  const std::string host = host_name().value_or(std::string(kDefaultDeviceName));
  EXPECT_EQ(device_name_or_default(std::nullopt), host);
  // U+3000, the ideographic space, counts as blank too, so this name falls back to the host name
  // like the empty one.
  EXPECT_EQ(device_name_or_default(std::string(" \t\u3000 ")), host);
  EXPECT_EQ(device_name_or_default(std::string("")), host);
  // Blanks only decide whether there is a name at all; one with visible text keeps its outer
  // spaces.
  EXPECT_EQ(device_name_or_default(std::string("  Portátil ")), "  Portátil ");
}

TEST_F(Accounts, InvitationLinksAreRecognised) {
  crypto::InviteRef ref;
  ref.s = "https://s.example";
  ref.i = "inv-1";
  ref.k = std::string(43, 'A');
  // The link is built by the engine's own encoder, so the test follows the link format if that
  // changes.
  auto r = call("inspect_code", json::Object{{"text", crypto::invite_link(ref)}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, json::Value("invite"));
}

TEST_F(Accounts, FormulaFunctions) {
  auto r = call("formula_functions", json::Object{});
  ASSERT_TRUE(r);
  const json::Array& list = *r->as_array();
  // Adding or removing a built-in function means changing this count.
  ASSERT_EQ(list.size(), 102u);
  EXPECT_EQ(json::to_text(list[0]), R"({"name":"abs","signature":"abs(number) → number","returns":"number"})");
  // An unknown name gives a null value, whose "returns" cannot equal the expected text, so a
  // missing function fails the check below.
  auto find = [&](std::string_view name) {
    for (const json::Value& f : list)
      if (f["name"] == json::Value(name)) return f;
    return json::Value();
  };
  EXPECT_EQ(find("if")["returns"], json::Value("text"));
  EXPECT_EQ(find("parseDate")["returns"], json::Value("date"));
  // Comparing addresses shows that both calls return the same object, not a copy built for each
  // call.
  EXPECT_EQ(&cmd_db::builtin_functions_json(), &cmd_db::builtin_functions_json());
}

}  // namespace account_sync_test
}  // namespace plumwick::desktop
