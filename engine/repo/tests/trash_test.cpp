#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"
#include "engine/repo/trash.h"

namespace plumwick::repo::testing {
namespace trash_test {

class TrashTest : public RepoTest {
 protected:
  // A page under `parent` (a page id, or the personal space when empty).
  void page(const std::string& id, const std::string& parent = {}) {
    make_page(id, id);
    if (parent.empty()) return;
    ASSERT_TRUE(repo->edit(id, EditOptions::on_page(), [&](Editor& e) {
      e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", parent)));
    }));
  }
  void trash(const std::string& id) {
    wall += 1;
    ASSERT_TRUE(repo->set_page_meta(id, "trashed", json::Value(wall)));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    const auto rows = repo::trash(*repo).value();
    for (const auto& s : rows) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(TrashTest, ListAndRestore) {
  page("a");
  page("b", "a");
  page("c");
  page("d", "c");
  trash("b");
  trash("a");
  trash("c");
  EXPECT_EQ(listed(), (std::vector<std::string>{"c", "a"}));  // b is shown through a
  // Restoring the parent brings the child back with it; the child stays
  // marked itself.
  ASSERT_TRUE(restore_page(*repo, "a"));
  EXPECT_FALSE(repo->page_index().in_trash("a"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b"}));
  // A live parent is kept, with the order key.
  const std::string key = repo->page_index().row("b")->sort_key;
  ASSERT_TRUE(restore_page(*repo, "b"));
  EXPECT_EQ(repo->page_index().row("b")->parent, store::ParentRef::page("a"));
  EXPECT_EQ(repo->page_index().row("b")->sort_key, key);
  // A parent still in the trash: the page goes last at the top of its space.
  ASSERT_TRUE(restore_page(*repo, "d"));
  const auto top = store::ParentRef::space(repo->personal_space());
  EXPECT_EQ(repo->page_index().row("d")->parent, top);
  EXPECT_EQ(repo->page_index().children(top).back(), "d");
  EXPECT_EQ(restore_page(*repo, "zz").error().message, "página zz");
}

TEST_F(TrashTest, DeleteForeverAndEmpty) {
  page("a");
  page("b", "a");
  page("c", "b");
  page("e");
  ASSERT_TRUE(repo->edit(ids::comments_doc_id("b"), EditOptions::creating(CreateDoc{repo->personal_space(), "comments"}),
                             [](Editor& e) { e.push_op(Path{"x"}, json::Value(1)); }));
  trash("a");
  trash("c");
  trash("e");
  EXPECT_EQ(empty_trash(*repo), 3u);  // a, c and e are trashed themselves; c goes with a
  for (const char* id : {"a", "b", "c", "e"}) EXPECT_FALSE(repo->page_index().row(id)) << id;
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE kind IN ('page', 'comments')"), 0);
  EXPECT_EQ(empty_trash(*repo), 0u);
  EXPECT_TRUE(delete_page_forever(*repo, "gone"));

  // A page of a space the user only reads is not deleted.
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('rs', 'team', 'owner', 0)");
  make_page("r", "r", "rs");
  trash("r");
  sql("UPDATE space SET role = 'reader' WHERE id = 'rs'");
  EXPECT_EQ(delete_page_forever(*repo, "r").error().code, "read_only");
  EXPECT_EQ(empty_trash(*repo), 0u);
  EXPECT_TRUE(repo->page_index().row("r"));
}

// A deletion that fails part way leaves nothing outside the trash: every
// page still there is under a page that is, and the next emptying finishes.
TEST_F(TrashTest, ADeletionThatFailsPartWayLeavesTheRestInTheTrash) {
  page("a");
  page("b", "a");
  page("c", "b");
  page("d", "a");
  ASSERT_TRUE(repo->edit(ids::comments_doc_id("b"), EditOptions::creating(CreateDoc{repo->personal_space(), "comments"}),
                         [](Editor& e) { e.push_op(Path{"x"}, json::Value(1)); }));
  trash("a");
  sql("CREATE TRIGGER keep_b BEFORE DELETE ON page WHEN OLD.id = 'b' BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_FALSE(delete_page_forever(*repo, "a"));
  EXPECT_EQ(listed(), std::vector<std::string>{"a"});
  for (const char* id : {"a", "b", "c", "d"}) {
    if (repo->page_index().row(id)) {
      EXPECT_TRUE(repo->page_index().in_trash(id)) << id;
    }
  }
  EXPECT_TRUE(repo->page_index().row("b"));

  sql("DROP TRIGGER keep_b");
  EXPECT_EQ(empty_trash(*repo), 1u);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_FALSE(repo->page_index().row(id)) << id;
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE kind IN ('page', 'comments')"), 0);
}

}  // namespace trash_test
}  // namespace plumwick::repo::testing
