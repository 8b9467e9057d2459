// The two devices of one account, and a second account on a process of its
// own, invited into the first account's team space as an editor.
#pragma once

#include "desktop/tests/e2e/two_devices.h"

namespace plumwick::desktop::other_account {
using namespace plumwick::desktop::testing;
using two_devices::text_of;

class OtherAccount : public two_devices::TwoDevices {
 protected:
  void TearDown() override {
    if (c) {
      EXPECT_EQ(c->quit(), 0);
    }
    TwoDevices::TearDown();
  }

  // After create_and_pair and make_team: the second account made on its
  // process from the server's bootstrap code, invited by the first device
  // and accepted, until its process shows the team space.
  void invite_other() {
    std::string why;
    c = AppProcess::start(dir_c_.path(), {}, &why);
    ASSERT_TRUE(c) << why;
    const json::Value made = c->ok("create_account", {{"text", server->bootstrap}, {"name", "Otra"}});
    ASSERT_TRUE(made["phrase"].string_ptr()) << json::to_text(made);
    const json::Value invite =
        a->ok("team_op", {{"op", json::Object{{"op", "createInvite"}, {"space", team}, {"role", "editor"}}}});
    ASSERT_TRUE(invite["appText"].string_ptr()) << json::to_text(invite);
    const json::Value joined =
        c->ok("team_op", {{"op", json::Object{{"op", "acceptInvite"}, {"text", invite["appText"]}}}});
    ASSERT_EQ(joined["spaceId"], json::Value(team)) << json::to_text(joined);
    ASSERT_TRUE(eventually([&] {
      c->ok("sync_now");
      const json::Value list = c->ok("spaces");
      for (const json::Value& s : *list.as_array())
        if (text_of(s["id"]) == team) return s["role"] == json::Value("editor");
      return false;
    }, std::chrono::seconds(60))) << json::to_text(c->ok("spaces"));
  }

  // Pages of `space_id` as `app` shows them.
  two_devices::Tree pages_in(AppProcess& app, const std::string& space_id) {
    two_devices::Tree out;
    for (auto& [id, shape] : tree(app))
      if (shape.space == space_id) out.emplace(id, std::move(shape));
    return out;
  }

  plumwick::testing::TempDir dir_c_;
  std::unique_ptr<AppProcess> c;
};

}  // namespace plumwick::desktop::other_account
