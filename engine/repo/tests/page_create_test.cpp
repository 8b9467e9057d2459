/*
 * Checks where a new child page is placed among its siblings and what creating a page stores. The
 * sort key test writes rows straight into the page index and asks for keys between, before and
 * after them. The creation test goes through the repo's create calls, then compares the returned
 * ids and errors with the database, the loaded document state and the index, including after a
 * failed seed, a failed save and a refused role.
 */
#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace page_create_test {

class PageCreateTest : public RepoTest {
 protected:
  // A row of the page index with the given order key under `parent`.
  void sibling(const std::string& id, const std::string& key, const store::ParentRef& parent,
               std::optional<std::int64_t> trashed = std::nullopt) {
    store::PageRow r;
    r.id = id;
    r.space_id = "s";
    r.parent = parent;
    r.sort_key = key;
    r.trashed_at = trashed;
    // Only the index row is written, with no document behind it, so the sort key test depends on
    // nothing but the index.
    repo->page_index().put_page(r);
  }
};

TEST_F(PageCreateTest, ChildSortKey) {
  ASSERT_TRUE(repo->ensure_page_index());
  const auto top = store::ParentRef::space("s");
  sibling("par", "a0", top);
  sibling("q", "a1", top);
  const auto P = store::ParentRef::page("par");
  EXPECT_EQ(repo->child_sort_key(P, std::string("x"), std::nullopt), "a0");  // no live children
  sibling("a", "a0", P);
  sibling("b", "a1", P);
  sibling("t", "a5", P, 7);  // trashed: not a sibling
  // Reads the index anew on each call, so a sibling added later changes the answers that follow.
  const auto key = [&](std::optional<std::string> after, std::optional<std::string> leave = std::nullopt) {
    return repo->child_sort_key(P, after, leave);
  };
  const std::string mid = key("a");
  EXPECT_TRUE(mid > "a0" && mid < "a1") << mid;
  EXPECT_GT(key("b"), "a1");
  EXPECT_LT(key(std::nullopt), "a0");
  EXPECT_GT(key("t"), "a1");  // not a live child: last
  // Moving b within its parent: b itself is no sibling.
  const std::string moved = key("a", "b");
  // With b left out, a is the last live child, so there is only a lower bound: the key need not
  // stay below b's "a1".
  EXPECT_GT(moved, "a0");
  EXPECT_EQ(key(std::nullopt, "a"), key(std::nullopt, "a"));
  // Leaving a out makes b the first child, so the bound is "a1" instead of "a0".
  EXPECT_LT(key(std::nullopt, "a"), "a1");
  // Neighbours out of order: after the left key, the right one ignored.
  sibling("c", "a0", P);  // "a" < "c" by id, equal keys
  EXPECT_GT(key("a"), "a0");
  // A sibling whose key is unusable: before the next one.
  sibling("z", "", store::ParentRef::page("q"));
  sibling("y", "!!", store::ParentRef::page("q"));
  sibling("w", "b0", store::ParentRef::page("q"));
  const std::string before_w = repo->child_sort_key(store::ParentRef::page("q"), std::string("y"), std::nullopt);
  EXPECT_LT(before_w, "b0");
}

TEST_F(PageCreateTest, CreationFrame) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'owner', 0)");
  // On success the result holds the new page's id; here that is the id passed in, while the second
  // page below passes none and reads it from the result.
  auto a = repo->create_page_from_link(store::ParentRef::space("team"), "Note", std::nullopt, std::nullopt,
                                       std::string("n1"));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(text("SELECT space_id FROM doc WHERE id = 'n1'"), "team");
  const DocState* s = repo->load_doc_state("n1");
  ASSERT_NE(s, nullptr);
  // The expected time is the fixture's clock, so wall must not change between the creation and
  // this check.
  EXPECT_EQ(json::to_text(*s->value_at(Path{"m", "created"})),
            R"({"at":)" + std::to_string(wall) + R"(,"by":")" + repo->user_id() + R"("})");
  EXPECT_EQ(s->value_at(Path{"m", "icon"}), nullptr);
  auto b = repo->create_page_from_link(store::ParentRef::space("team"), "", store::Icon::emoji("x"), std::nullopt,
                                       std::nullopt);
  ASSERT_TRUE(b);
  // No position was given, so the second page lands after n1.
  EXPECT_EQ(repo->page_index().children(store::ParentRef::space("team")), (std::vector<std::string>{"n1", *b}));
  EXPECT_EQ(text("SELECT title FROM page WHERE id = '" + *b + "'"), "");
  EXPECT_EQ(repo->create_page_from_link(store::ParentRef::space("team"), "", std::nullopt, std::nullopt,
                                        std::string("n1"))
                .error()
                .message,
            "ya existe n1");

  // A seed or save that fails leaves no document row behind.
  const std::int64_t docs = count("SELECT COUNT(*) FROM doc");
  auto bad = repo->create_page_with(store::ParentRef::space("team"), std::string("n2"), std::nullopt, std::nullopt,
                                    "t", [](Editor& e, const NewPageMeta& m) -> Result<void> {
                                      // Writing the metadata first means the seed fails with
                                      // operations already applied, not on an untouched editor.
                                      Repo::write_new_page_meta(e, m);
                                      return err("nope");
                                    });
  EXPECT_EQ(bad.error().message, "nope");
  // Makes the save itself fail, at its outbox insert, although the seed succeeds.
  sql("CREATE TEMP TRIGGER no_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_FALSE(repo->create_page_from_link(store::ParentRef::space("team"), "t", std::nullopt, std::nullopt,
                                           std::string("n3")));
  sql("DROP TRIGGER no_outbox");
  // One count covers both failures, n2 from the seed and n3 from the save.
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc"), docs);
  EXPECT_FALSE(repo->page_index().row("n3"));
  // Reusing n3 shows the failed save left nothing that would make the id a duplicate.
  EXPECT_TRUE(repo->create_page_from_link(store::ParentRef::space("team"), "t", std::nullopt, std::nullopt,
                                          std::string("n3")));

  // A reader may not create pages in the space.
  sql("UPDATE space SET role = 'reader' WHERE id = 'team'");
  EXPECT_EQ(repo->create_page_from_link(store::ParentRef::space("team"), "t", std::nullopt, std::nullopt,
                                        std::nullopt)
                .error()
                .code,
            "read_only");
  // The one extra row is n3 from the retry; the reader's attempt added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc"), docs + 1);
}

}  // namespace page_create_test
}  // namespace plumwick::repo::testing
