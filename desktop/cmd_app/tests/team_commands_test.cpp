// `team_op` and `join_invite` in-process against the sync test server: the
// command's own refusals, an invitation made by one account and joined
// from a second local account that does not sync yet, and the recovery
// phrase of that new account answered even when the join after it fails.
#include <gtest/gtest.h>

#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"
#include "desktop/state/account_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop {
namespace {

// Two local accounts live in one application state and talk to one server process: `owner` makes
// the space and the link, `joiner` uses it. Neither has an account on the server after SetUp, so a
// test that needs one has to create it first.
class TeamCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    // Must be set before the first account is opened, because the starter given to `fx`
    // dereferences this pointer when it runs.
    runtime = &fx.st->runtime();
    owner = fx.add_account();
    fx.open(owner);
    joiner = fx.add_account();
    fx.open(joiner);
  }
  // Gives back the raw result, for the tests that expect a refusal.
  CommandResult call(const std::string& name, json::Object args) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    json::Value v(std::move(args));
    Call c{*fx.st, name, Args(name, v)};
    return entry->handler(c);
  }
  // For calls that must succeed. The error is read only while building the failure message, so a
  // good result is never asked for one; a failed call yields null and the test goes on.
  json::Value ok(const std::string& name, json::Object args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().code << " " << r.error().message;
    return r ? *r : json::Value();
  }
  // Anything but text becomes an empty string, so a missing phrase fails the length check instead
  // of dereferencing null.
  std::string str(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }
  // A space of the owner and an invitation link to it.
  std::string invitation() {
    // The order matters: until the owner has an account on the server, `team_op` answers
    // "not_configured", as the refusals test shows. The new space's id is kept in `space`, both
    // for the invitation and for the tests to compare with.
    ok("create_account", {{"account", owner}, {"text", server->bootstrap}, {"name", "Desk"}});
    space = str(ok("team_op", {{"account", owner}, {"op", json::Object{{"op", "createSpace"}, {"name", "Team"}}}}));
    json::Value screen = ok("team_op", {{"account", owner},
                                        {"op", json::Object{{"op", "createInvite"}, {"space", space}, {"role", "editor"}}}});
    return str(screen["appText"]);
  }
  // Asks the server, through its admin route, to answer `route` with the given status and body for
  // a number of `times`.
  void fault(const std::string& route, int status, const std::string& body, int times) {
    sync_test::TestClient admin(server->port, server->pin);
    json::Object f{{"route", route}, {"kind", "status"}, {"status", std::int64_t{status}}, {"body", body},
                   {"times", std::int64_t{times}}};
    auto r = admin.call("POST", "/admin/faults", json::to_text(json::Value(std::move(f))), server->admin);
    // Integer division accepts the whole 2xx range: 204 / 100 is 2, while 403 / 100 is 4.
    ASSERT_TRUE(r && r->status / 100 == 2);
  }

  // Declared before `fx`, whose starter reads it through `this`; it stays null until SetUp fills
  // it in.
  Runtime* runtime = nullptr;
  testing::StateFixture fx{[this](AccountWorkspace& ws, bool live) { return stored_account_starter(*runtime)(ws, live); }};
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::unique_ptr<sync_test::ServerProcess> server;
  std::string owner, joiner, space;
};

TEST_F(TeamCommands, RefusalsOfTheCommandAndItsBody) {
  // Each case holds the account, the operation, and the expected code and message. `owner` exists
  // locally but was never given a server account, hence "not_configured". The last case gets
  // "not_an_invite" from that same account, so a text that is no invitation is refused for itself,
  // not for the missing account.
  const std::vector<std::tuple<std::string, json::Object, std::string, std::string>> cases = {
      {"nobody", json::Object{{"op", "createSpace"}}, "internal", "unknown account nobody"},
      {owner, json::Object{{"op", "nothing"}}, "bad_request", "bad_request: unknown op nothing"},
      {owner, json::Object{{"op", "createSpace"}}, "not_configured", "not_configured: no account"},
      {owner, json::Object{{"op", "previewInvite"}, {"text", "no"}}, "not_an_invite", "not_an_invite: not_an_invite"},
  };
  for (const auto& [account, op, code, message] : cases) {
    auto r = call("team_op", {{"account", account}, {"op", op}});
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error(), Error(code, message));
  }
}

TEST_F(TeamCommands, JoiningMakesTheAccountAndAnswersItsPhrase) {
  const std::string link = invitation();
  // The joiner has no server account yet, so this one call has to create it and then join. That is
  // why the answer carries a recovery phrase beside the space.
  json::Value joined = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(joined["spaceId"], json::Value(space));
  EXPECT_EQ(str(joined["recoveryPhrase"]).size(), 39u) << json::to_text(joined);
  EXPECT_EQ(joined["requested"], json::Value(false));
  // The joiner now syncs: a second call joins with the account it has.
  json::Value again = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(again["spaceId"], json::Value(space));
  // The phrase belongs to the creation of the account, so a call that finds one already there
  // answers null. Using the same link twice still succeeds and names the same space.
  EXPECT_EQ(again["recoveryPhrase"], json::Value());
}

TEST_F(TeamCommands, ThePhraseIsAnsweredWhenTheJoinFails) {
  const std::string link = invitation();
  // Only the accept route fails. Creating the account goes through other requests, so the call
  // gets past that step and is refused at the join.
  fault("POST /v2/invites/{invite}/accept", 403, R"({"code":"forbidden","message":"not now"})", 5);
  // `ok` demands success here: the refusal is reported inside the answer as "joinError". A plain
  // error would carry no phrase, and the user would never see the one for the account just made.
  json::Value joined = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(str(joined["recoveryPhrase"]).size(), 39u) << json::to_text(joined);
  EXPECT_EQ(joined["joinError"]["code"], json::Value("forbidden"));
  // The account exists and syncs: the failed join can be tried again.
  auto ws = fx.st->account(joiner);
  ASSERT_TRUE(ws);
  EXPECT_TRUE((*ws)->sync());
}

}  // namespace
}  // namespace plumwick::desktop
