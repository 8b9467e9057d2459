#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace {

class UserOpsTest : public RepoTest {
 protected:
  std::vector<std::string> favs() { return repo->user_doc().favorites; }
  std::int64_t user_outbox() {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + user_doc_id(repo->user_id) + "'");
  }
  template <class List>
  static std::vector<std::string> ids(const List& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }
};

TEST_F(UserOpsTest, Favourites) {
  ASSERT_TRUE(repo->set_favorite("a", true));
  EXPECT_EQ(text("SELECT kind || space_id FROM doc WHERE id = '" + user_doc_id(repo->user_id) + "'"),
            "user" + repo->personal_space);
  EXPECT_EQ(repo->favorite_key("a"), "a0");
  const std::int64_t before = user_outbox();
  ASSERT_TRUE(repo->set_favorite("a", true));  // already one
  EXPECT_EQ(user_outbox(), before);
  ASSERT_TRUE(repo->set_favorite("b", true));
  ASSERT_TRUE(repo->set_favorite("c", true));
  EXPECT_EQ(favs(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(repo->move_favorite("c", std::nullopt));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_TRUE(repo->move_favorite("c", std::string("a")));
  EXPECT_EQ(favs(), (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_TRUE(repo->move_favorite("a", std::string("b")));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "b", "a"}));
  ASSERT_TRUE(repo->move_favorite("d", std::string("c")));  // not one yet: becomes one there
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "d", "b", "a"}));
  ASSERT_TRUE(repo->set_favorite("x", false));  // not one: still a change
  EXPECT_GT(user_outbox(), before);
  ASSERT_TRUE(repo->set_favorite("d", false));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorite"), 3);
  // Only pages the index holds and that are live are listed.
  make_page("b", "B");
  EXPECT_EQ(ids(repo->favorites()), (std::vector<std::string>{"b"}));
}

TEST_F(UserOpsTest, Preferences) {
  const std::int64_t before = user_outbox();
  ASSERT_TRUE(repo->set_user_pref("theme", std::nullopt));  // unset already
  EXPECT_EQ(user_outbox(), before);
  ASSERT_TRUE(repo->set_user_pref("theme", json::Value("dark")));
  const std::int64_t set = user_outbox();
  ASSERT_TRUE(repo->set_user_pref("theme", json::Value("dark")));
  EXPECT_EQ(user_outbox(), set);
  EXPECT_EQ(repo->user_doc().prefs.at("theme"), json::Value("dark"));
  ASSERT_TRUE(repo->set_user_pref("theme", std::nullopt));
  EXPECT_FALSE(repo->user_doc().prefs.contains("theme"));
}

TEST_F(UserOpsTest, RecentsRemindersBacklinksSpaces) {
  for (const char* id : {"a", "b", "c", "t"}) make_page(id, id);
  ASSERT_TRUE(repo->page_edit("t", [](Editor& e) { e.push_op(Path{"m", "template"}, json::Value(true)); }));
  repo->mark_visited("a");
  wall += 5;
  repo->mark_visited("t");
  repo->mark_visited("gone");
  repo->mark_visited("c");
  repo->mark_visited("b");
  wall += 5;
  repo->mark_visited("a");  // the later time replaces the first
  sql("INSERT INTO kv(key, value) VALUES ('visited:x', '12a')");
  EXPECT_EQ(ids(repo->recents(10)), (std::vector<std::string>{"a", "b", "c"}));  // equal times by id
  EXPECT_EQ(ids(repo->recents(2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(repo->recents(0).empty());
  ASSERT_TRUE(repo->set_page_meta("a", "trashed", json::Value(wall)));
  EXPECT_EQ(ids(repo->recents(10)), (std::vector<std::string>{"b", "c"}));

  // Reminders: done, undone, cleared; templates never, trashed pages left
  // out of the listing.
  ASSERT_TRUE(repo->set_reminder("b", 50));
  ASSERT_TRUE(repo->set_reminder("c", 40));
  ASSERT_TRUE(repo->set_reminder("t", 10));
  ASSERT_TRUE(repo->set_reminder("a", 10));
  EXPECT_EQ(ids(repo->reminders()), (std::vector<std::string>{"c", "b"}));
  ASSERT_TRUE(repo->set_reminder_done("c", true));
  EXPECT_EQ(ids(repo->reminders()), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(repo->set_reminder_done("c", false));
  EXPECT_EQ(json::to_text(*repo->load_doc_state("c")->value_at(Path{"m", "reminder"})), R"({"at":40})");
  ASSERT_TRUE(repo->set_reminder("c", std::nullopt));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'c'");
  ASSERT_TRUE(repo->set_reminder_done("c", true));  // no reminder: nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'c'"), before);

  // Backlinks.
  ASSERT_TRUE(repo->set_title("b", "Banana"));
  ASSERT_TRUE(repo->set_title("c", "apple"));
  sql("INSERT INTO page_link(src, block_id, dst, kind) VALUES ('b', 'k1', 'z', 'page'), ('c', 'k2', 'z', 'page'),"
      " ('z', 'k3', 'z', 'page'), ('c', 'k4', 'z', 'url'), ('a', 'k5', 'z', 'page'), ('gone', 'k6', 'z', 'page')");
  std::vector<std::string> links;
  for (const Backlink& l : repo->backlinks("z")) links.push_back(l.src.id + l.block_id);
  EXPECT_EQ(links, (std::vector<std::string>{"ck2", "bk1"}));

  // Spaces: no guests, the personal space first, icons from "emoji" only.
  sql("INSERT INTO space(id, kind, role, epoch, name, icon) VALUES ('a1', 'team', 'owner', 0, NULL, 'nope'),"
      " ('g', 'team', 'guest', 0, 'G', NULL), ('e', 'team', 'editor', 0, 'E', '{\"emoji\":\"x\"}')");
  sql("DELETE FROM space WHERE id = '" + repo->personal_space + "'");
  sql("INSERT INTO space(id, kind, role, epoch, name) VALUES ('" + repo->personal_space +
      "', 'personal', 'owner', 0, 'Mine')");
  const std::vector<SpaceRow> spaces = repo->list_spaces();
  ASSERT_EQ(spaces.size(), 3u);
  EXPECT_EQ(spaces[0].kind, "personal");
  EXPECT_EQ(spaces[1].id + "|" + spaces[1].name + "|" + spaces[1].icon.value_or("-"), "a1||-");
  EXPECT_EQ(spaces[2].icon, "x");
}

}  // namespace
}  // namespace plumwick::repo::testing
