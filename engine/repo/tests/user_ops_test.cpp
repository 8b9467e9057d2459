/*
 * Exercises the per-user side of the repo: favourites, preferences and the display name, which
 * live in the user document, then visits, reminders, backlinks and the list of spaces. Calls go
 * through the user operations and are checked in the merged user document, the tables and the
 * listings. Where a call should change nothing, the outbox is counted before and after it. Times
 * come from stepping the fixture's wall value, so the order of calls in the tests on recents
 * matters.
 */
#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/user_ops.h"

namespace plumwick::repo::testing {
namespace user_ops_test {

class UserOpsTest : public RepoTest {
 protected:
  std::vector<std::string> favs() { return repo->user_doc().favorites; }
  // Counts queued changes of the user document alone, so edits to pages do not disturb the
  // comparison.
  std::int64_t user_outbox() {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + user_doc_id(repo->user_id()) + "'");
  }
  // Keeps only the ids, in listing order, so that one comparison checks both content and order.
  template <class List>
  static std::vector<std::string> ids(const List& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }
};

TEST_F(UserOpsTest, Favourites) {
  ASSERT_TRUE(set_favorite(*repo, "a", true));
  // The first favourite also creates the user document, of kind "user" in the personal space.
  EXPECT_EQ(text("SELECT kind || space_id FROM doc WHERE id = '" + user_doc_id(repo->user_id()) + "'"),
            "user" + repo->personal_space());
  EXPECT_EQ(favorite_key(*repo, "a"), "a0");
  const std::int64_t before = user_outbox();
  ASSERT_TRUE(set_favorite(*repo, "a", true));  // already one
  EXPECT_EQ(user_outbox(), before);
  ASSERT_TRUE(set_favorite(*repo, "b", true));
  ASSERT_TRUE(set_favorite(*repo, "c", true));
  EXPECT_EQ(favs(), (std::vector<std::string>{"a", "b", "c"}));
  // The last argument names the favourite to come after, and none means the front. From a, b, c: c
  // to the front gives c, a, b; c after a gives a, c, b; a after b gives c, b, a.
  ASSERT_TRUE(move_favorite(*repo, "c", std::nullopt));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_TRUE(move_favorite(*repo, "c", std::string("a")));
  EXPECT_EQ(favs(), (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_TRUE(move_favorite(*repo, "a", std::string("b")));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "b", "a"}));
  ASSERT_TRUE(move_favorite(*repo, "d", std::string("c")));  // not one yet: becomes one there
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "d", "b", "a"}));
  ASSERT_TRUE(set_favorite(*repo, "x", false));  // not one: still a change
  EXPECT_GT(user_outbox(), before);
  ASSERT_TRUE(set_favorite(*repo, "d", false));
  EXPECT_EQ(favs(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorite"), 3);
  // Only pages the index holds and that are live are listed.
  make_page("b", "B");
  // Favourites are kept by id whether or not a page exists: the table holds three rows, yet only
  // b, which now has a page, is listed.
  EXPECT_EQ(ids(favorites(*repo).value()), (std::vector<std::string>{"b"}));
}

TEST_F(UserOpsTest, Preferences) {
  const std::int64_t before = user_outbox();
  ASSERT_TRUE(set_user_pref(*repo, "theme", std::nullopt));  // unset already
  EXPECT_EQ(user_outbox(), before);
  ASSERT_TRUE(set_user_pref(*repo, "theme", json::Value("dark")));
  const std::int64_t set = user_outbox();
  // Setting the value already held queues nothing, just as clearing an unset preference does.
  ASSERT_TRUE(set_user_pref(*repo, "theme", json::Value("dark")));
  EXPECT_EQ(user_outbox(), set);
  EXPECT_EQ(repo->user_doc().prefs.at("theme"), json::Value("dark"));
  ASSERT_TRUE(set_user_pref(*repo, "theme", std::nullopt));
  // Clearing removes the key itself; no null is left in its place.
  EXPECT_FALSE(repo->user_doc().prefs.contains("theme"));
}

// The display name travels in the user document: set here, it is in both
// places; arriving from another device of the account, it is taken as the
// name here and the account's views are told.
TEST_F(UserOpsTest, UserNameReachesTheOtherDevices) {
  ASSERT_TRUE(set_user_name(*repo, "  Ana Lima "));
  EXPECT_EQ(repo->kv_get("user_name"), "Ana Lima");
  auto stored = repo->load_doc(user_doc_id(repo->user_id()));
  // Two checks in one: the load must succeed, and it must have found a document.
  ASSERT_TRUE(stored && *stored);
  ASSERT_TRUE((*stored)->value_at(Path{"profile", "name"}));
  EXPECT_EQ(*(*stored)->value_at(Path{"profile", "name"}), json::Value("Ana Lima"));
  EXPECT_TRUE(repo->user_doc().prefs.empty());  // the name is no preference

  (void)repo->take_changes();
  // This stands for a change pulled from another device: a different actor, but the same user. Its
  // lamport of 1,000,000 is far above the local one, so its name wins over the one set above. The
  // pending notices were taken just before, so those read afterwards come from this change.
  PulledChange c;
  c.change.actor = ActorId(77);
  c.change.ctr = 1;
  c.change.lamport = 1'000'000;
  c.change.time = 5000;
  c.change.ops.push_back(SetOp{Path{"profile", "name"}, json::Value("Ana L.")});
  c.user = repo->user_id();
  c.seq = 1;
  ASSERT_TRUE(advance_doc(*repo, user_doc_id(repo->user_id()), {c}));
  EXPECT_EQ(repo->kv_get("user_name"), "Ana L.");
  const std::vector<RepoChange> told = repo->take_changes();
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const RepoChange& n) { return n.kind == RepoChange::Kind::team; }));
}

TEST_F(UserOpsTest, RecentsRemindersBacklinksSpaces) {
  for (const char* id : {"a", "b", "c", "t"}) make_page(id, id);
  ASSERT_TRUE(repo->edit("t", EditOptions::on_page(), [](Editor& e) { e.push_op(Path{"m", "template"}, json::Value(true)); }));
  // With w as the starting time, a is visited at w, then t, gone, c and b at w+5, then a again at
  // w+10. So a leads, and b comes before c by id although it was visited later. The template t and
  // the pageless "gone" are left out.
  ASSERT_TRUE(mark_visited(*repo, "a"));
  wall += 5;
  ASSERT_TRUE(mark_visited(*repo, "t"));
  ASSERT_TRUE(mark_visited(*repo, "gone"));
  ASSERT_TRUE(mark_visited(*repo, "c"));
  ASSERT_TRUE(mark_visited(*repo, "b"));
  wall += 5;
  ASSERT_TRUE(mark_visited(*repo, "a"));  // the later time replaces the first
  // The stored time is not a whole number; the listing must still succeed, without x.
  sql("INSERT INTO kv(key, value) VALUES ('visited:x', '12a')");
  EXPECT_EQ(ids(recents(*repo, 10).value()), (std::vector<std::string>{"a", "b", "c"}));  // equal times by id
  EXPECT_EQ(ids(recents(*repo, 2).value()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(recents(*repo, 0).value().empty());
  ASSERT_TRUE(repo->set_page_meta("a", "trashed", json::Value(wall)));
  EXPECT_EQ(ids(recents(*repo, 10).value()), (std::vector<std::string>{"b", "c"}));

  // Reminders: done, undone, cleared; templates never, trashed pages left
  // out of the listing.
  ASSERT_TRUE(set_reminder(*repo, "b", 50));
  ASSERT_TRUE(set_reminder(*repo, "c", 40));
  ASSERT_TRUE(set_reminder(*repo, "t", 10));
  ASSERT_TRUE(set_reminder(*repo, "a", 10));
  // The earliest reminder comes first, 40 before 50. Both reminders at 10 are missing, since t is
  // a template and a is in the trash.
  EXPECT_EQ(ids(reminders(*repo).value()), (std::vector<std::string>{"c", "b"}));
  ASSERT_TRUE(set_reminder_done(*repo, "c", true));
  EXPECT_EQ(ids(reminders(*repo).value()), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(set_reminder_done(*repo, "c", false));
  // Undoing restores the exact stored form, with no trace of the done mark.
  EXPECT_EQ(json::to_text(*repo->load_doc_state("c")->value_at(Path{"m", "reminder"})), R"({"at":40})");
  ASSERT_TRUE(set_reminder(*repo, "c", std::nullopt));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'c'");
  ASSERT_TRUE(set_reminder_done(*repo, "c", true));  // no reminder: nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'c'"), before);

  // Backlinks.
  ASSERT_TRUE(repo->set_title("b", "Banana"));
  // The lower-case title checks that sorting ignores case: "apple" comes before "Banana", where
  // plain byte order would put the capital first.
  ASSERT_TRUE(repo->set_title("c", "apple"));
  // Two of the six links count. The others are z linking to itself, a link of kind 'url', one from
  // the trashed a, and one from 'gone', which has no page.
  sql("INSERT INTO page_link(src, block_id, dst, kind) VALUES ('b', 'k1', 'z', 'page'), ('c', 'k2', 'z', 'page'),"
      " ('z', 'k3', 'z', 'page'), ('c', 'k4', 'z', 'url'), ('a', 'k5', 'z', 'page'), ('gone', 'k6', 'z', 'page')");
  std::vector<std::string> links;
  const std::vector<Backlink> found = backlinks(*repo, "z").value();
  for (const Backlink& l : found) links.push_back(l.src.id + l.block_id);
  EXPECT_EQ(links, (std::vector<std::string>{"ck2", "bk1"}));

  // Spaces: no guests, the personal space first, icons from "emoji" only.
  sql("INSERT INTO space(id, kind, role, epoch, name, icon) VALUES ('a1', 'team', 'owner', 0, NULL, 'nope'),"
      " ('g', 'team', 'guest', 0, 'G', NULL), ('e', 'team', 'editor', 0, 'E', '{\"emoji\":\"x\"}')");
  // The personal space is deleted and inserted again after the others, so its first place in the
  // list cannot come from the order of insertion.
  sql("DELETE FROM space WHERE id = '" + repo->personal_space() + "'");
  sql("INSERT INTO space(id, kind, role, epoch, name) VALUES ('" + repo->personal_space() +
      "', 'personal', 'owner', 0, 'Mine')");
  const std::vector<SpaceRow> spaces = list_spaces(*repo);
  ASSERT_EQ(spaces.size(), 3u);
  EXPECT_EQ(spaces[0].kind, "personal");
  // A NULL name reads as empty, and an icon that is not JSON reads as none, so the space is still
  // listed.
  EXPECT_EQ(spaces[1].id + "|" + spaces[1].name + "|" + spaces[1].icon.value_or("-"), "a1||-");
  EXPECT_EQ(spaces[2].icon, "x");
}

}  // namespace user_ops_test
}  // namespace plumwick::repo::testing
