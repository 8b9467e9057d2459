// The commands of accounts on a sync server, run in-process against the sync
// test server: creating an account, pairing a second one, the devices, the
// pairing payload, the capabilities, the server check, the sync side at
// the next open, team operations and joining from an invitation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/testing/temp_dir.h"
#include "desktop/cmd_app/tests/server_commands_fixture.h"
#include "desktop/state/account_sync.h"
#include "desktop/testing/log_capture.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/account/transports.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop {
namespace server_account_commands_test {

using namespace std::chrono_literals;

class ServerAccounts : public testing::ServerCommandsFixture {
 protected:
  std::string create_first() {
    json::Value made = ok("create_account", {{"account", first}, {"text", server->bootstrap}, {"name", "  Desk "}});
    return made["phrase"].as_string() ? std::string(*made["phrase"].as_string()) : "";
  }

  std::string text_of(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }
  // A team space of the first account and an invitation link to it.
  std::pair<std::string, std::string> invitation() {
    create_first();
    const std::string space =
        text_of(ok("team_op", {{"account", first}, {"op", json::Object{{"op", "createSpace"}, {"name", "Team"}}}}));
    json::Value screen = ok("team_op", {{"account", first},
                                        {"op", json::Object{{"op", "createInvite"}, {"space", space}, {"role", "editor"}}}});
    return {text_of(screen["appText"]), space};
  }
  // A second local account, open and not synchronised.
  std::string joining_account() {
    const std::string id = fx.add_account();
    fx.open(id);
    return id;
  }
  void fault(const std::string& route, int status, const std::string& body, int times) {
    add_fault({{"route", route}, {"kind", "status"}, {"status", std::int64_t{status}}, {"body", body},
               {"times", std::int64_t{times}}});
  }
  void add_fault(json::Object f) {
    sync_test::TestClient admin(server->port, server->pin);
    auto r = admin.call("POST", "/admin/faults", json::to_text(json::Value(std::move(f))), server->admin);
    ASSERT_TRUE(r && r->status / 100 == 2);
  }
};

TEST_F(ServerAccounts, AccountsWithoutAServerAnswerNotConfigured) {
  const std::pair<const char*, json::Object> commands[] = {
      {"devices", {}},
      {"rename_device", {{"name", "x"}}},
      {"revoke_device", {{"device", "d"}}},
      {"pairing_payload", {}},
      {"check_phrase", {{"phrase", "p"}}},
      {"change_phrase", {}},
      {"fetch_attachment", {{"page", "p"}, {"att", "a"}}},
  };
  for (const auto& [name, extra] : commands) {
    for (const auto& [id, code, message] :
         {std::tuple{first, "not_configured", std::string("no account")},
          std::tuple{std::string("nobody"), "internal", std::string("unknown account nobody")}}) {
      json::Object args = extra;
      args.insert("account", id);
      auto r = call(name, std::move(args));
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), Error(code, message)) << name;
    }
  }
  EXPECT_TRUE(ok("capabilities", {{"account", first}}).is_null());
  auto unknown = call("capabilities", {{"account", "nobody"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Error("unknown account nobody"));
}

TEST_F(ServerAccounts, CreatePairListRenameAndRevoke) {
  const std::string phrase = create_first();
  EXPECT_EQ(phrase.size(), 39u);
  auto again = call("create_account", {{"account", first}, {"text", server->bootstrap}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "already_configured");
  EXPECT_EQ(ok("check_phrase", {{"account", first}, {"phrase", phrase}}), json::Value(true));

  json::Value payload = ok("pairing_payload", {{"account", first}});
  ASSERT_TRUE(payload["text"].as_string());
  const std::string text(*payload["text"].as_string());
  EXPECT_TRUE(payload["expiresAt"].is_number());
  auto svg = ok("qr_svg", {{"text", text}});
  EXPECT_TRUE(svg.as_string() && svg.as_string()->starts_with("<svg"));

  const std::string second = fx.add_account();
  fx.open(second);
  EXPECT_TRUE(ok("pair", {{"account", second}, {"text", text}, {"name", "Phone"}}).is_null());

  json::Value devices = ok("devices", {{"account", first}});
  ASSERT_EQ(devices.as_array()->size(), 2u);
  std::string phone;
  for (const json::Value& d : *devices.as_array()) {
    const bool mine = d["current"] == json::Value(true);
    EXPECT_EQ(d["name"], json::Value(mine ? "  Desk " : "Phone"));
    if (!mine) phone = std::string(*d["id"].as_string());
  }

  EXPECT_TRUE(ok("rename_device", {{"account", second}, {"name", "Tablet"}}).is_null());
  EXPECT_EQ(fx.st->account(second).value()->sync()->credentials()->device_name, "Tablet");
  EXPECT_TRUE(ok("revoke_device", {{"account", first}, {"device", phone}}).is_null());
  EXPECT_EQ(ok("devices", {{"account", first}}).as_array()->size(), 1u);
  auto revoked = call("devices", {{"account", second}});
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().code, "device_revoked");
}

TEST_F(ServerAccounts, CapabilitiesAreAskedEachTimeAndTheSyncSideReturnsAtTheNextOpen) {
  create_first();
  json::Value view = ok("capabilities", {{"account", first}});
  EXPECT_EQ(view["registration"], json::Value("bootstrap"));
  EXPECT_EQ(view["teams"], json::Value(true));
  EXPECT_EQ(view["usernames"], json::Value(true));
  EXPECT_TRUE(view["publicUrl"].is_null());

  // The server is asked again: once it is gone the answer says offline,
  // which an account without a server (null) never does.
  server->stop();
  auto offline = call("capabilities", {{"account", first}});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().code, "offline");

  ASSERT_TRUE(fx.st->close_account(first));
  auto ws = fx.open(first);
  ASSERT_TRUE(ws->sync());
  auto creds = ws->sync()->credentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->device_name, "  Desk ");
  EXPECT_EQ(creds->servers, std::vector<std::string>{server->url});
  EXPECT_EQ(call("capabilities", {{"account", first}}).error().code, "offline");
}

// Removing an account ends its requests under way: a pass waiting for a
// server that does not answer leaves nothing holding the account's sync
// context (well before the request's own 30 s limit), and the device's
// revocation, asked after the stop, still reaches the server.
TEST_F(ServerAccounts, RemovalFreesTheSyncContextWhileARequestIsPendingAndStillRevokes) {
  create_first();
  std::weak_ptr<sync::SyncContext> context;
  {
    auto side = std::dynamic_pointer_cast<AccountSync>(fx.st->account(first).value()->sync());
    ASSERT_TRUE(side);
    context = side->sync_account()->context();
    const auto state_is = [&](const char* state) {
      for (int i = 0; i < 1000; ++i) {
        json::Value status = side->status();
        if (status["state"] == json::Value(state) && !status["lastSyncAt"].is_null()) return true;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    };
    ASSERT_TRUE(state_is("idle"));  // the first pass is over
    // The pass's first request is answered after two minutes.
    add_fault({{"route", "GET /v2/me"}, {"kind", "delay"}, {"delayMs", std::int64_t{120000}}, {"times", std::int64_t{1}}});
    side->sync_now();
    ASSERT_TRUE(state_is("syncing"));
  }
  std::this_thread::sleep_for(300ms);  // the pass waits for its answer
  ASSERT_FALSE(context.expired());
  ok("account_remove", {{"account", first}, {"revoke", true}});
  for (int i = 0; i < 1000 && !context.expired(); ++i) std::this_thread::sleep_for(10ms);
  sync_test::TestClient admin(server->port, server->pin);
  auto log = admin.call("GET", "/admin/requests", {}, server->admin);
  ASSERT_TRUE(log && log->status == 200);
  EXPECT_TRUE(context.expired()) << log->body;
  auto requests = json::parse(log->body).value()["requests"];
  ASSERT_TRUE(requests.as_array());
  EXPECT_TRUE(std::ranges::any_of(*requests.as_array(), [](const json::Value& r) {
    return r["route"] == json::Value("DELETE /v2/devices/{device}");
  })) << log->body;
}

TEST_F(ServerAccounts, ServerCheckTrustsTheSystemRootsOnly) {
  // The test server's self-signed certificate is trusted only through its pin.
  auto refused = call("check_server", {{"url", server->url.substr(std::string("https://").size()) + "/"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code, "");

  plumwick::testing::TempDir ca;
  auto signed_server = sync_test::ServerProcess::start({"--ca", ca.path().string()});
  ASSERT_TRUE(signed_server) << signed_server.error().message;
  transport::TransportOptions options;
  options.ca_file = (ca.path() / "ca.pem").string();
  account::set_transport_options(options);
  json::Value summary = ok("check_server", {{"url", " " + (*signed_server)->url + "/ "}});
  account::set_transport_options({});
  EXPECT_EQ(json::to_text(summary),
            R"({"name":"Plumwick test server","version":"test","registration":"bootstrap","publicUrl":null})");
}

// `team_op` and `join_invite`: the command's own refusals, an invitation
// joined from a second local account that does not sync yet, and that
// account's recovery phrase answered even when the join after it fails.
TEST_F(ServerAccounts, TeamOpRefusalsOfTheCommandAndItsBody) {
  const std::string owner = first;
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

TEST_F(ServerAccounts, JoiningMakesTheAccountAndAnswersItsPhrase) {
  const auto [link, space] = invitation();
  const std::string joiner = joining_account();
  json::Value joined = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(joined["spaceId"], json::Value(space));
  EXPECT_EQ(text_of(joined["recoveryPhrase"]).size(), 39u) << json::to_text(joined);
  EXPECT_EQ(joined["requested"], json::Value(false));
  // The joiner now syncs: a second call joins with the account it has.
  json::Value again = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(again["spaceId"], json::Value(space));
  EXPECT_EQ(again["recoveryPhrase"], json::Value());
}

// The joiner's first pass asks for its memberships before the join lands and
// gets its answer after it (the answer shows the state from before): the
// space just joined must not be taken for one the user was removed from.
TEST_F(ServerAccounts, AJoinWhileAPassWaitsForItsMembershipsKeepsTheSpace) {
  const auto [link, space] = invitation();
  const std::string joiner = joining_account();
  add_fault({{"route", "GET /v2/me"}, {"kind", "late"}, {"delayMs", std::int64_t{1500}}});
  add_fault({{"route", "POST /v2/invites/{invite}/accept"}, {"kind", "delay"}, {"delayMs", std::int64_t{300}},
             {"times", std::int64_t{1}}});
  plumwick::testing::LogCapture log;
  json::Value joined = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  ASSERT_EQ(joined["spaceId"], json::Value(space));
  auto side = std::dynamic_pointer_cast<AccountSync>(fx.st->account(joiner).value()->sync());
  ASSERT_TRUE(side);
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    json::Value status = side->status();
    ended = status["state"] == json::Value("idle") && !status["lastSyncAt"].is_null();
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_FALSE(log.contains("is gone: removing it locally"));
  json::Value again = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(again["spaceId"], json::Value(space));
}

TEST_F(ServerAccounts, ThePhraseIsAnsweredWhenTheJoinFails) {
  const auto [link, space] = invitation();
  const std::string joiner = joining_account();
  fault("POST /v2/invites/{invite}/accept", 403, R"({"code":"forbidden","message":"not now"})", 5);
  json::Value joined = ok("join_invite", {{"account", joiner}, {"text", link}, {"name", nullptr}, {"profile", nullptr}});
  EXPECT_EQ(text_of(joined["recoveryPhrase"]).size(), 39u) << json::to_text(joined);
  EXPECT_EQ(joined["joinError"]["code"], json::Value("forbidden"));
  // The account exists and syncs: the failed join can be tried again.
  auto ws = fx.st->account(joiner);
  ASSERT_TRUE(ws);
  EXPECT_TRUE((*ws)->sync());
}

}  // namespace server_account_commands_test
}  // namespace plumwick::desktop
