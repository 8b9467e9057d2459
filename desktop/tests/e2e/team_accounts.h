// Accounts of their own, each in an application process on a data folder of
// its own, against one sync test server, driven over their loopback shells:
// team operations, user ids and the end of each one's log for a failure's
// message.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "desktop/testing/app_process.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop::team_accounts {
using namespace plumwick::desktop::testing;

inline std::string str(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }

class TeamAccounts : public ::testing::Test {
 protected:
  // The server, then `n` processes, each making an account on it.
  void start(int n) {
    auto s = sync_test::ServerProcess::start();
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    for (int i = 0; i < n; ++i) {
      dirs.push_back(std::make_unique<plumwick::testing::TempDir>());
      std::string why;
      apps.push_back(AppProcess::start(dirs.back()->path(), {}, &why));
      ASSERT_TRUE(apps.back()) << why;
      json::Value made = apps.back()->ok("create_account", {{"text", server->bootstrap}, {"name", "Desk"}});
      ASSERT_TRUE(made["phrase"].string_ptr()) << json::to_text(made);
    }
  }
  void TearDown() override {
    for (auto& app : apps)
      if (app) {
        EXPECT_EQ(app->quit(), 0);
      }
  }
  AppProcess& app(int i) { return *apps[static_cast<std::size_t>(i)]; }
  // The last lines of an account's log, for a wait that ran out.
  std::string log_tail(int i, std::size_t lines = 40) {
    std::ifstream in(dirs[static_cast<std::size_t>(i)]->path() / "plumwick.log");
    std::vector<std::string> all;
    for (std::string l; std::getline(in, l);) all.push_back(l);
    std::string out = "--- log of account " + std::to_string(i) + "\n";
    for (std::size_t k = all.size() > lines ? all.size() - lines : 0; k < all.size(); ++k) out += all[k] + "\n";
    return out;
  }
  json::Value team(int i, json::Object op) { return app(i).ok("team_op", {{"op", std::move(op)}}); }
  Answer team_call(int i, json::Object op) { return app(i).call("team_op", {{"op", std::move(op)}}); }
  // The user id of an account on the server.
  std::string user_of(int i) {
    json::Value list = app(i).ok("accounts_view");
    return list.as_array() && !list.as_array()->empty() ? str(list.as_array()->front()["user"]) : std::string();
  }

  std::vector<std::unique_ptr<plumwick::testing::TempDir>> dirs;
  std::unique_ptr<sync_test::ServerProcess> server;
  std::vector<std::unique_ptr<AppProcess>> apps;
};

}  // namespace plumwick::desktop::team_accounts
