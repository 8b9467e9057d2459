// Three accounts on three data folders against the sync test server, each
// in an application process driven over its loopback shell: the owner
// makes a team space and invites the second by link and the third by code;
// both accept; the second becomes an editor and the third a reader, whose
// edits are refused on its own device; the owner removes the third (the
// space key moves on) and a page written afterwards never reaches it; a
// page shared with the removed member reaches them until the share is
// withdrawn; both sides of a pair see the same safety number.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop/tests/e2e/team_accounts.h"

namespace plumwick::desktop {
namespace team_three_accounts_test {
using namespace plumwick::desktop::testing;

using team_accounts::str;

class TeamThreeAccounts : public team_accounts::TeamAccounts {
 protected:
  void SetUp() override { start(3); }
  bool has_space(int i, const std::string& space) {
    json::Value list = app(i).ok("spaces");
    if (list.as_array())
      for (const json::Value& s : *list.as_array())
        if (str(s["id"]) == space) return true;
    return false;
  }
  std::vector<std::string> titles(int i, const std::string& space) {
    std::vector<std::string> out;
    json::Value list = app(i).ok("children", {{"parent", json::Object{{"t", "space"}, {"id", space}}}});
    if (list.as_array())
      for (const json::Value& p : *list.as_array()) out.push_back(str(p["title"]));
    return out;
  }
  std::string new_page(int i, const std::string& space, const std::string& title) {
    return str(app(i).ok("create_page", {{"parent", json::Object{{"t", "space"}, {"id", space}}},
                                         {"title", title}, {"after", nullptr}, {"icon", nullptr}, {"blocks", nullptr}}));
  }
};

TEST_F(TeamThreeAccounts, InviteRolesRemovalAndSafetyNumbers) {
  const std::string space = str(team(0, {{"op", "createSpace"}, {"name", "Garden"}, {"icon", "🌿"}}));
  ASSERT_EQ(space.size(), 36u);

  json::Value by_link = team(0, {{"op", "createInvite"}, {"space", space}, {"role", "reader"}});
  const std::string link = str(by_link["appText"]);
  ASSERT_FALSE(link.empty()) << json::to_text(by_link);
  json::Value preview = team(1, {{"op", "previewInvite"}, {"text", link}});
  EXPECT_EQ(preview["title"], json::Value("Garden"));
  EXPECT_EQ(preview["problem"], json::Value());
  EXPECT_EQ(team(1, {{"op", "acceptInvite"}, {"text", link}})["spaceId"], json::Value(space));

  json::Value by_code = team(0, {{"op", "createInvite"}, {"space", space}, {"role", "commenter"}});
  const std::string invite = str(by_code["invite"]["id"]);
  const std::string code = str(team(0, {{"op", "createCode"}, {"space", space}, {"invite", invite}})["code"]);
  ASSERT_EQ(code.size(), 9u);
  const std::string resolved = str(team(2, {{"op", "resolveCode"}, {"code", code}}));
  ASSERT_FALSE(resolved.empty());
  EXPECT_EQ(team(2, {{"op", "acceptInvite"}, {"text", resolved}})["spaceId"], json::Value(space));

  ASSERT_TRUE(eventually([&] { return has_space(1, space) && has_space(2, space); }));
  const std::string second = user_of(1), third = user_of(2);
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(third.empty());
  EXPECT_TRUE(team(0, {{"op", "setRole"}, {"space", space}, {"user", second}, {"role", "editor"}}).is_null());
  EXPECT_TRUE(team(0, {{"op", "setRole"}, {"space", space}, {"user", third}, {"role", "reader"}}).is_null());

  // The owner's page reaches both; the reader may not write in the space.
  new_page(0, space, "Seeds");
  ASSERT_TRUE(eventually([&] {
    for (int i : {0, 1, 2}) app(i).ok("sync_now");
    return titles(1, space) == std::vector<std::string>{"Seeds"} && titles(2, space) == std::vector<std::string>{"Seeds"};
  }, std::chrono::seconds(60))) << [&] {
    std::string out;
    for (int i : {0, 1, 2}) {
      out += "\n" + std::to_string(i) + ": " + json::to_text(app(i).ok("sync_status")) + " " +
             json::to_text(app(i).ok("children", {{"parent", json::Object{{"t", "space"}, {"id", space}}}}));
      std::ifstream log(app(i).data_dir() / "plumwick.log");
      std::string line, tail;
      while (std::getline(log, line))
        if (line.find("sync") != std::string::npos) tail = tail.size() > 3000 ? line + "\n" : tail + line + "\n";
      out += "\n" + tail;
    }
    return out;
  }();
  ASSERT_TRUE(eventually([&] {
    app(2).ok("sync_now");
    json::Value listed = app(2).ok("spaces");
    for (const json::Value& s : *listed.as_array())
      if (str(s["id"]) == space) return s["role"] == json::Value("reader");
    return false;
  }, std::chrono::seconds(60)));
  Answer refused = app(2).call("create_page", {{"parent", json::Object{{"t", "space"}, {"id", space}}},
                                              {"title", "Weeds"}, {"after", nullptr}, {"icon", nullptr},
                                              {"blocks", nullptr}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.err["code"], json::Value("read_only")) << refused.error_text();

  // Removal: a new key, and what the owner writes afterwards stays out of
  // the removed member's reach.
  EXPECT_TRUE(team(0, {{"op", "removeMember"}, {"space", space}, {"user", third}}).is_null());
  new_page(0, space, "After");
  ASSERT_TRUE(eventually([&] {
    for (int i : {0, 1, 2}) app(i).ok("sync_now");
    const auto seen = titles(1, space);
    return std::find(seen.begin(), seen.end(), "After") != seen.end();
  }, std::chrono::seconds(60))) << log_tail(0) << log_tail(1);
  for (int i = 0; i < 5; ++i) app(2).ok("sync_now");
  const auto kept = titles(2, space);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), "After"), kept.end());

  // A page shared with the removed member, now outside the space, reaches
  // them; once the share is withdrawn, the owner's next edit does not.
  const std::string shared = new_page(0, space, "Shared");
  EXPECT_TRUE(team(0, {{"op", "sharePage"}, {"page", shared}, {"user", third}, {"role", "read"}}).is_null());
  auto third_sees = [&](const std::string& title) {
    const auto seen = titles(2, space);
    return std::find(seen.begin(), seen.end(), title) != seen.end();
  };
  ASSERT_TRUE(eventually([&] {
    for (int i : {0, 2}) app(i).ok("sync_now");
    return third_sees("Shared");
  }, std::chrono::seconds(60))) << log_tail(2) << log_tail(0);
  EXPECT_TRUE(team(0, {{"op", "unsharePage"}, {"page", shared}, {"user", third}}).is_null());
  EXPECT_TRUE(app(0).ok("set_title", {{"id", shared}, {"title", "Shared, later"}}).is_null());
  for (int i = 0; i < 5; ++i)
    for (int k : {0, 2}) app(k).ok("sync_now");
  EXPECT_FALSE(third_sees("Shared, later"));

  // Safety numbers agree on both sides.
  const std::string owner = user_of(0);
  const json::Value mine = team(0, {{"op", "safetyNumber"}, {"user", second}});
  const json::Value theirs = team(1, {{"op", "safetyNumber"}, {"user", owner}});
  ASSERT_EQ(str(mine).size(), 60u) << json::to_text(mine);
  EXPECT_EQ(mine, theirs);
}

}  // namespace team_three_accounts_test
}  // namespace plumwick::desktop
