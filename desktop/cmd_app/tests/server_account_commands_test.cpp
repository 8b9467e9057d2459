// The commands of accounts on a sync server, run in-process against the sync
// test server: creating an account, pairing a second one, the devices, the
// pairing payload, the capabilities, the server check and the sync side at
// the next open.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "desktop/cmd_app/tests/server_commands_fixture.h"
#include "desktop/state/account_sync.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/account/transports.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop {
namespace server_account_commands_test {

class ServerAccounts : public testing::ServerCommandsFixture {
 protected:
  std::string create_first() {
    json::Value made = ok("create_account", {{"account", first}, {"text", server->bootstrap}, {"name", "  Desk "}});
    return made["phrase"].as_string() ? std::string(*made["phrase"].as_string()) : "";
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

TEST_F(ServerAccounts, CapabilitiesAreKeptAndTheSyncSideReturnsAtTheNextOpen) {
  create_first();
  json::Value view = ok("capabilities", {{"account", first}});
  EXPECT_EQ(view["registration"], json::Value("bootstrap"));
  EXPECT_EQ(view["teams"], json::Value(true));
  EXPECT_EQ(view["usernames"], json::Value(true));
  EXPECT_TRUE(view["publicUrl"].is_null());

  // The kept record answers even when the server is gone.
  server->stop();
  EXPECT_EQ(ok("capabilities", {{"account", first}}), view);

  ASSERT_TRUE(fx.st->close_account(first));
  auto ws = fx.open(first);
  ASSERT_TRUE(ws->sync());
  auto creds = ws->sync()->credentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->device_name, "  Desk ");
  EXPECT_EQ(creds->servers, std::vector<std::string>{server->url});
  EXPECT_TRUE(ok("capabilities", {{"account", first}}).is_null());  // nothing kept, the server is gone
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

}  // namespace server_account_commands_test
}  // namespace plumwick::desktop
