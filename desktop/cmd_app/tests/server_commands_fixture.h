// The desktop state with the sync test server running and one account
// opened (not yet on the server), its sync side started by the stored-account
// starter; commands are called as the dispatcher calls them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"
#include "desktop/state/account_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop::testing {

class ServerCommandsFixture : public ::testing::Test {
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

  Runtime* runtime = nullptr;
  StateFixture fx{[this](AccountWorkspace& ws, bool live) { return stored_account_starter(*runtime)(ws, live); }};
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::unique_ptr<sync_test::ServerProcess> server;
  std::string first;
};

}  // namespace plumwick::desktop::testing
