#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"
#include "engine/repo/user_doc.h"

namespace plumwick::repo::testing {
namespace rebind_test {

class RebindTest : public RepoTest {
 protected:
  void favorite(const std::string& page, const std::string& k, std::optional<std::string> user = std::nullopt) {
    ASSERT_TRUE(repo->edit(user_doc_id(user.value_or(repo->user_id())), EditOptions::creating(CreateDoc{repo->personal_space(), "user"}),
                               [&](Editor& e) {
                                 e.begin_edit([&] {
                                   e.push_op(Path{"fav", page}, json::Value(json::Object().set("k", k)));
                                 });
                               }));
  }
};

// Pages made before the account went on a server name the local user id as
// their maker; after the move they name the account's user, whichever space
// they end in, and a page made by someone else keeps its maker.
TEST_F(RebindTest, PagesMadeBeforeNameTheAccountsUser) {
  const std::string old_user = repo->user_id();
  const std::string new_user = "11111111-2222-4333-8444-555555555555";
  const auto made_by = [&](const std::string& id, const std::string& by) {
    make_page(id, id);
    ASSERT_TRUE(repo->edit(id, {}, [&](Editor& e) {
      e.begin_edit([&] { e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", 5).set("by", by))); });
    }));
  };
  const auto maker = [&](const std::string& id) -> std::string {
    auto loaded = repo->load_doc(id);
    if (!loaded || !*loaded) return "?";
    const auto v = (*loaded)->value_at(Path{"m", "created"});
    return v ? std::string((*v)["by"].as_string().value_or("?")) : "?";
  };
  for (const char* name : {"new-space", ""}) {
    const std::string space = name;
    SCOPED_TRACE(space.empty() ? "same space" : "new space");
    reopen();
    const std::string mine = "mine" + space, theirs = "theirs" + space;
    made_by(mine, repo->user_id());
    made_by(theirs, "u-other");
    const std::string user = space.empty() ? new_user : "22222222-2222-4333-8444-555555555555";
    ASSERT_TRUE(repo->rebind_personal_space(space.empty() ? repo->personal_space() : space, user));
    EXPECT_EQ(maker(mine), user);
    EXPECT_EQ(maker(theirs), "u-other");
  }
  EXPECT_NE(repo->user_id(), old_user);
}

TEST_F(RebindTest, SameIdsOnlyMakeSure) {
  const std::string space = repo->personal_space(), user = repo->user_id();
  repo->take_changes();
  ASSERT_TRUE(repo->rebind_personal_space(space, user));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + user_doc_id(user) + "' AND kind = 'user'"), 1);
  EXPECT_EQ(repo->pending_changes(), std::vector<RepoChange>{RepoChange::tree()});
}

TEST_F(RebindTest, MovesUserValuesAndSpaceDocuments) {
  const std::string old_space = repo->personal_space(), old_user = repo->user_id();
  make_page("top", "Top");
  ASSERT_TRUE(repo->edit("child", EditOptions::creating(CreateDoc{old_space, "page"}), [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", "top"))); });
  }));
  favorite("top", "a0");
  favorite("child", "a1");
  // The new per-user document already holds a value for "top".
  const std::string new_user = "11111111-2222-4333-8444-555555555555";
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('" + user_doc_id(new_user) + "', 'elsewhere', 'user', 0)");
  favorite("top", "z9", new_user);
  sql("UPDATE doc SET key_ver = 3 WHERE id = 'top'");

  ASSERT_TRUE(repo->rebind_personal_space("new-space", new_user));
  EXPECT_EQ(repo->user_id(), new_user);
  EXPECT_EQ(repo->kv_get("user_id"), new_user);
  EXPECT_EQ(repo->personal_space(), "new-space");
  EXPECT_EQ(repo->kv_get("personal_space"), "new-space");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + user_doc_id(old_user) + "'"), 0);
  EXPECT_EQ(repo->user_doc().favorites, (std::vector<std::string>{"child", "top"}));  // "top" kept its z9
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE space_id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = 'new-space' AND kind = 'personal' AND role = 'owner'"), 1);
  EXPECT_EQ(count("SELECT key_ver FROM doc WHERE id = 'top'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE space_id = '" + old_space + "'"), 0);
  EXPECT_EQ(repo->page_index().row("top")->parent, store::ParentRef::space("new-space"));
  EXPECT_EQ(repo->page_index().row("child")->parent, store::ParentRef::page("top"));
  EXPECT_EQ(repo->page_index().row("child")->space_id, "new-space");
  EXPECT_EQ(text("SELECT name FROM space WHERE id = 'new-space'"), "Personal");  // carried by the space document
}

TEST_F(RebindTest, OldSpaceWithoutIndexedPagesIsPurged) {
  const std::string old_space = repo->personal_space();
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('loose', '" + old_space + "', 'page', 0)");
  ASSERT_TRUE(repo->rebind_personal_space("n2", repo->user_id()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'loose'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = '" + old_space + "'"), 0);
}

}  // namespace rebind_test
}  // namespace plumwick::repo::testing
