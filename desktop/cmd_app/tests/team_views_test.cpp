/*
 * Checks the commands that show shares, invitations, members, people and the directory, using rows
 * written straight into the account's local store, with no server started. The base fixture
 * supplies the account, its workspace and a first page; the helpers add child pages and shares to
 * it. Each test writes through `with_repo`, runs a command by name and compares the JSON it
 * answers.
 */
#include <gtest/gtest.h>

#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"
#include "engine/store/invites.h"
#include "engine/store/kv.h"
#include "engine/store/shares.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop {
namespace team_views_test {

class TeamViews : public testing::OnePageTest {
 protected:
  // Adds the fixture's account to the arguments, so callers pass just the rest. A failed command
  // is reported and turned into null.
  json::Value ok(const std::string& name, json::Object rest) {
    rest.insert("account", account);
    auto r = run(name, json::Value(std::move(rest)));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : json::Value();
  }
  // Returns the new page's id, which can serve as the parent of the next call; that is how the
  // three-level tree below is built.
  std::string child_of(const std::string& parent, const std::string& title) {
    auto repo = ws->repo().value();
    return repo->create_page(store::ParentRef::page(parent), title, std::nullopt, std::nullopt, {}).value();
  }
  // The sharer "owner-id" and the number 5 are the same in every row, because no test here
  // compares them.
  void share(const std::string& doc, const std::vector<std::pair<std::string, std::string>>& users) {
    std::vector<store::DocShareRow> rows;
    for (const auto& [user, role] : users) rows.push_back({doc, user, role, "owner-id", 5});
    ASSERT_TRUE(ws->with_repo([&](repo::Repo& r) { return store::replace_doc_shares(r.db(), doc, rows); }));
  }
};

TEST_F(TeamViews, PageSharesListEachUserOnceFromTheNearestPage) {
  const std::string parent = child_of(page, "Padre");
  const std::string leaf = child_of(parent, "Hoja");
  // The tree is page > parent > leaf. For ana the share on `leaf` (edit) beats the one on `page`
  // (read); for bea, who has none on `leaf`, the one on `parent` (edit) beats `page` (comment).
  // Four stored rows thus become two entries.
  share(page, {{"ana", "read"}, {"bea", "comment"}});  // the grandparent of `leaf`
  share(parent, {{"bea", "edit"}});
  share(leaf, {{"ana", "edit"}});

  const json::Value list = ok("page_shares", {{"page", leaf}});
  ASSERT_EQ(list.as_array()->size(), 2u);
  // "from" is the page whose share decides the role, and "inheritedFrom" a page further up that
  // also shares with the user. So bea has `parent` and `page`, though neither is the page asked
  // about.
  struct Want {
    std::string user, role, from, inherited;
  } want[] = {{"ana", "edit", leaf, page}, {"bea", "edit", parent, page}};
  for (std::size_t i = 0; i < 2; ++i) {
    const json::Object& s = *(*list.as_array())[i].as_object();
    EXPECT_EQ(*s.find("user")->as_string(), want[i].user);
    EXPECT_EQ(*s.find("role")->as_string(), want[i].role);
    EXPECT_EQ(*s.find("from")->as_string(), want[i].from);
    EXPECT_EQ(*s.find("inheritedFrom")->as_string(), want[i].inherited);
    EXPECT_TRUE(s.find("person")->is_object());
  }
  // A share on the page alone is not inherited.
  EXPECT_TRUE((*ok("page_shares", {{"page", page}}).as_array())[0].as_object()->find("inheritedFrom")->is_null());
  // An unknown page gives an empty list, not an error.
  EXPECT_EQ(ok("page_shares", {{"page", "unknown"}}).as_array()->size(), 0u);
}

TEST_F(TeamViews, InvitesMembersAndPeopleReadTheLocalRows) {
  // The fields are filled by position: 10 is read back as "maxUses" and 7 as "revokedAt", and the
  // empty optionals come back as null.
  store::InviteRow inv{"i1", "sp", std::nullopt, "editor", "me", 1, 2, 10, 3, 7, std::nullopt};
  ASSERT_TRUE(ws->with_repo([&](repo::Repo& r) { return store::store_invite(r.db(), inv, std::nullopt); }));
  const json::Value list = ok("invites", {{"space", "sp"}});
  ASSERT_EQ(list.as_array()->size(), 1u);
  const json::Object& row = *(*list.as_array())[0].as_object();
  // A revoked invitation is still listed, with the time it was revoked.
  EXPECT_EQ(*row.find("revokedAt")->as_i64(), 7);
  EXPECT_EQ(*row.find("maxUses")->as_i64(), 10);
  EXPECT_TRUE(row.find("pageId")->is_null());
  EXPECT_TRUE(row.find("label")->is_null());
  EXPECT_FALSE(*row.find("requests")->as_bool());
  // The space's request link is marked as such.
  ASSERT_TRUE(ws->with_repo([&](repo::Repo& r) -> Result<void> {
    // PW_TRY hands a failed first write out of the lambda as its error, so the assertion around
    // `with_repo` sees it; this needs the explicit return type.
    PW_TRY(store::store_invite(r.db(), {"i2", "sp", std::nullopt, "reader", "me", 2, 9, 50, 0, std::nullopt, std::nullopt},
                               std::nullopt));
    // The mark is not part of the invitation row: this key ends in the space's id and its value is
    // the id of the invitation that takes requests.
    return store::sync_kv_put(r.db(), "h2.reqlink.sp", "i2");
  }));
  const json::Value marked = ok("invites", {{"space", "sp"}});
  ASSERT_EQ(marked.as_array()->size(), 2u);
  // Checks both directions without relying on the order of the list: "i2" must be marked and "i1"
  // must not.
  for (const json::Value& v : *marked.as_array())
    EXPECT_EQ(*v.as_object()->find("requests")->as_bool(), *v.as_object()->find("id")->as_string() == "i2");

  // A space without any stored rows still answers with both lists, each empty.
  const json::Value members = ok("members", {{"space", "nowhere"}});
  EXPECT_EQ(members.as_object()->find("members")->as_array()->size(), 0u);
  EXPECT_EQ(members.as_object()->find("requests")->as_array()->size(), 0u);

  const std::string me = ws->repo().value()->user_id();
  const json::Value card = ok("person", {{"user", me}});
  EXPECT_TRUE(*card.as_object()->find("me")->as_bool());
  // A user nothing is stored about still gets a card; it is just not marked as the account's own.
  EXPECT_FALSE(*ok("person", {{"user", "someone"}}).as_object()->find("me")->as_bool());

  const json::Value dir = ok("directory_state", {});
  EXPECT_TRUE(dir.as_object()->find("mine")->is_null());
  EXPECT_EQ(dir.as_object()->find("contacts")->as_array()->size(), 0u);
  EXPECT_EQ(dir.as_object()->find("myRequests")->as_array()->size(), 0u);

  // Join requests the directory pass stored: the space's, and the user's own.
  ASSERT_TRUE(ws->with_repo([&](repo::Repo& r) -> Result<void> {
    // The two kinds are read by different commands: requests to join "sp" appear in `members` of
    // that space, the user's own request to another space in `directory_state`.
    PW_TRY(directory::requests_put(r, "sp", {proto::Req{"i9", "sp", "u2", std::nullopt, 5, "reader", "pending", true}}));
    return directory::my_request_put(r, {proto::MyReq{"i8", "other", "Their team", 6, "pending"}});
  }));
  const json::Value asked = ok("members", {{"space", "sp"}});
  ASSERT_EQ(asked.as_object()->find("requests")->as_array()->size(), 1u);
  const json::Object& req = *(*asked.as_object()->find("requests")->as_array())[0].as_object();
  EXPECT_EQ(*req.find("userId")->as_string(), "u2");
  EXPECT_TRUE(req.find("username")->is_null());
  EXPECT_TRUE(*req.find("verified")->as_bool());
  const json::Value mine = ok("directory_state", {});
  ASSERT_EQ(mine.as_object()->find("myRequests")->as_array()->size(), 1u);
  EXPECT_EQ(*(*mine.as_object()->find("myRequests")->as_array())[0].as_object()->find("title")->as_string(),
            "Their team");

  // Goes through `run` because `ok` would put in the fixture's account and expect success. Unlike
  // an unknown page, space or user, an unknown account is an error.
  auto unknown = run("members", json::Value(json::Object{{"account", "nobody"}, {"space", "sp"}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown account nobody");
}

}  // namespace team_views_test
}  // namespace plumwick::desktop
