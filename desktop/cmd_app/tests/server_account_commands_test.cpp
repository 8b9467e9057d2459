// The commands of accounts on a sync server, run in-process against the sync
// test server: creating an account, pairing a second one, the devices, the
// pairing payload, the capabilities, the server check and the sync side at
// the next open.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"
#include "desktop/state/account_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/account/transports.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop {
namespace {

class ServerAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    runtime = &fx.st->runtime();
    first = fx.add_account();
    fx.open(first);
  }
  CommandResult call(const std::string& name, json::Object args) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    json::Value v(std::move(args));
    Call c{*fx.st, name, Args(name, v)};
    return entry->handler(c);
  }
  json::Value ok(const std::string& name, json::Object args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().code << " " << r.error().message;
    return r ? *r : json::Value();
  }
  std::string create_first() {
    json::Value made = ok("create_account", {{"account", first}, {"text", server->bootstrap}, {"name", "  Desk "}});
    return made["phrase"].as_string() ? std::string(*made["phrase"].as_string()) : "";
  }

  Runtime* runtime = nullptr;
  testing::StateFixture fx{[this](AccountWorkspace& ws, bool live) { return stored_account_starter(*runtime)(ws, live); }};
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::unique_ptr<sync_test::ServerProcess> server;
  std::string first;
};

TEST_F(ServerAccounts, AccountsWithoutAServerAnswerNotConfigured) {
  const std::pair<const char*, json::Object> commands[] = {
      {"devices", {}},
      {"rename_device", {{"name", "x"}}},
      {"revoke_device", {{"device", "d"}}},
      {"pairing_payload", {}},
      {"check_phrase", {{"phrase", "p"}}},
      {"change_phrase", {}},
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

}  // namespace
}  // namespace plumwick::desktop
