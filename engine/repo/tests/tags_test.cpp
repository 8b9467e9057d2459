/*
 * Exercises tag definitions, tag paths and page tagging against the fixture's repo, from creation
 * through renaming and deletion to listings with counts and colours. Tags are made through the tag
 * functions, while SQL and raw document ops set up states those functions are not used for here,
 * such as a fixed tag id or a changed role. Results are read back from the tag rows, the page
 * documents and the tables. Counts of the outbox before and after a call show whether it queued a
 * change.
 */
#include <gtest/gtest.h>

#include "engine/repo/tags.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace tags_test {

class TagsTest : public RepoTest {
 protected:
  // A failed creation is reported here and gives an empty id, so the calling test runs on instead
  // of stopping.
  std::string tag(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto r = create_tag(*repo, name, parent);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
  }
  // Reads the whole list afresh on each call and returns a copy of the row, so a result does not
  // follow later renames or deletions.
  std::optional<TagRow> row(const std::string& id) {
    for (TagRow& r : list_tags(*repo))
      if (r.id == id) return r;
    return std::nullopt;
  }
  // Reads the page's own document, not the page_tag table, which the tests query separately.
  std::set<std::string> page_tags(const std::string& id) { return repo->load_doc_state(id)->page()->tags; }
};

TEST_F(TagsTest, DefinitionsAndPaths) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'owner', 0)");
  const std::string top = tag("Top");
  EXPECT_EQ(row(top)->space_id, repo->personal_space());
  // A tag under a team-space parent goes into that space.
  ASSERT_TRUE(repo->edit("team", EditOptions::creating(CreateDoc{"team", "space"}), [](Editor& e) {
    // Writing the definition as an op fixes its id to "T", which the next creation names as its
    // parent.
    e.push_op(Path{"tagdef", "T"}, json::Value(json::Object().set("name", "Team")));
  }));
  const std::string sub = tag("sub", std::string("T"));
  EXPECT_EQ(row(sub)->space_id, "team");
  EXPECT_EQ(tag_path(*repo, sub), "Team/sub");
  // An empty name and an unknown parent are both accepted: the tag falls back to the personal
  // space but keeps "missing" as its parent id. The path is then just the empty name, with nothing
  // for the parent.
  const std::string orphan = tag("", std::string("missing"));
  EXPECT_EQ(row(orphan)->space_id, repo->personal_space());
  EXPECT_EQ(row(orphan)->parent_id, "missing");
  EXPECT_EQ(tag_path(*repo, orphan), "");
  EXPECT_NE(tag("Top"), top);  // same name, another tag
  EXPECT_EQ(tag_path(*repo, "nope"), "");

  ASSERT_TRUE(rename_tag(*repo, sub, "Sub"));
  EXPECT_EQ(tag_path(*repo, sub), "Team/Sub");
  // Renaming or deleting an unknown tag succeeds, so only the unchanged outbox shows that nothing
  // was queued.
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox");
  EXPECT_TRUE(rename_tag(*repo, "nope", "x"));
  EXPECT_TRUE(delete_tag(*repo, "nope"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), outbox);

  // A cycle gives 50 names, ending with the tag's own.
  const std::vector<TagRow> cycle = {{"A", "s", "a", "B"}, {"B", "s", "b", "A"}};
  // Going up from A the names alternate a, b, a, b; 50 of them are joined by 49 slashes, and the
  // path ends in A's parent and A itself.
  const std::string path = tag_path_in(cycle, "A");
  EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 49);
  EXPECT_TRUE(path.ends_with("b/a"));

  // A reader may not change the definitions of a space.
  sql("UPDATE space SET role = 'reader' WHERE id = 'team'");
  EXPECT_EQ(rename_tag(*repo, sub, "x").error().code, "read_only");
  EXPECT_EQ(create_tag(*repo, "x", std::string("T")).error().code, "read_only");
}

TEST_F(TagsTest, DeleteMovesChildrenUpAndUntagsPages) {
  // The chain is P/A/C/G. Deleting A hangs C under P, while G keeps C as its parent and only its
  // path changes.
  const std::string p = tag("P");
  const std::string a = tag("A", p);
  const std::string c = tag("C", a);
  const std::string g = tag("G", c);
  for (const char* id : {"x", "y", "z"}) {
    make_page(id, id);
    ASSERT_TRUE(set_page_tags(*repo, id, {a}));
  }
  repo->page_index().remove_page("z");  // not in the index: skipped, not a failure
  ASSERT_TRUE(delete_tag(*repo, a));
  EXPECT_FALSE(row(a));
  EXPECT_EQ(row(c)->parent_id, p);
  EXPECT_EQ(tag_path(*repo, g), "P/C/G");
  EXPECT_TRUE(page_tags("x").empty());
  EXPECT_TRUE(page_tags("y").empty());
  // The row of z remains because its document was not edited when the tag went.
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_tag WHERE page_id = 'z'"), 1);
  // A top-level tag's children become top-level.
  ASSERT_TRUE(delete_tag(*repo, p));
  EXPECT_EQ(row(c)->parent_id, std::nullopt);
  EXPECT_EQ(tag_path(*repo, g), "C/G");
}

TEST_F(TagsTest, PageTagsAndListings) {
  const std::string beta = tag("Beta"), alpha = tag("alpha"), upper = tag("Alpha");
  const std::string x = tag("x", upper);
  make_page("p1", "one");
  make_page("p2", "two");
  make_page("p3", "three");
  ASSERT_TRUE(set_page_tags(*repo, "p1", {alpha, x}));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'p1'");
  // Order and repeats do not matter: {x, alpha, x} is the stored {alpha, x}.
  ASSERT_TRUE(set_page_tags(*repo, "p1", {x, alpha, x}));  // the same set: nothing saved
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'p1'"), before);
  // The new list replaces the old one, so x is dropped, and an id without a definition is stored
  // like the others.
  ASSERT_TRUE(set_page_tags(*repo, "p1", {beta, alpha, beta, "unknown"}));
  EXPECT_EQ(page_tags("p1"), (std::set<std::string>{alpha, beta, "unknown"}));
  ASSERT_TRUE(set_page_tags(*repo, "p2", {beta}));
  ASSERT_TRUE(set_page_tags(*repo, "p3", {beta, x}));
  wall += 10;
  ASSERT_TRUE(set_page_tags(*repo, "p2", {beta, alpha}));

  // p3 is in the trash through its parent.
  ASSERT_TRUE(repo->edit("p3", EditOptions::on_page(), [&](Editor& e) {
    e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", "p2")));
  }));
  wall += 10;
  ASSERT_TRUE(repo->set_page_meta("p2", "trashed", json::Value(wall)));
  ASSERT_TRUE(repo->edit(user_doc_id(repo->user_id()), EditOptions::creating(CreateDoc{repo->personal_space(), "user"}),
                             [&](Editor& e) {
                               e.push_op(Path{"pref", "desk.tagColor." + beta}, json::Value("red"));
                               // A colour must be text: the number 3 leaves alpha without one,
                               // while beta gets "red".
                               e.push_op(Path{"pref", "desk.tagColor." + alpha}, json::Value(3));
                             }));

  // A tag row left behind by a page that has no row counts for nothing.
  sql("INSERT INTO page_tag(page_id, tag_id) VALUES ('gone', '" + beta + "')");

  const std::vector<TagInfo> list = tags(*repo).value();
  std::vector<std::string> paths;
  for (const TagInfo& t : list) paths.push_back(t.path);
  // "alpha" and "Alpha" tie and keep table order.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.begin() + 2), (std::set<std::string>{"alpha", "Alpha"}));
  EXPECT_EQ(std::vector<std::string>(paths.begin() + 2, paths.end()), (std::vector<std::string>{"Alpha/x", "Beta"}));
  // The tied tags may come in either order, so alpha is picked by its id.
  const TagInfo& lower = list[0].id == alpha ? list[0] : list[1];
  EXPECT_EQ(lower.count, 1u);  // p1 (p2 is trashed)
  EXPECT_EQ(lower.color, std::nullopt);
  EXPECT_EQ(list[2].count, 0u);  // only p3, in the trash
  // Beta is on p1, p2 and p3, but the last two are in the trash and 'gone' has no page, which
  // leaves the count of 1 checked below.
  EXPECT_EQ(list[3].color, "red");
  EXPECT_EQ(json::to_text(to_json(list[3])),
            R"({"id":")" + beta + R"(","spaceId":")" + repo->personal_space() +
                R"(","name":"Beta","parentId":null,"path":"Beta","count":1,"color":"red"})");

  // A JSON null is refused as a trash time; the op below clears the field by carrying no value at
  // all, which also brings p3 back.
  ASSERT_TRUE(repo->set_page_meta("p2", "trashed", json::Value(nullptr)).error().code == "invalid_field");
  wall += 10;
  ASSERT_TRUE(repo->edit("p2", EditOptions::on_page(), [&](Editor& e) { e.push_op(Path{"m", "trashed"}, std::nullopt); }));
  std::vector<std::string> ids;
  const auto tagged = pages_with_tag(*repo, beta).value();
  for (const auto& s : tagged) ids.push_back(s.id);
  // The pages come in the reverse order of their last edits: p2 was just restored, p3 was moved
  // before that, and p1 was tagged first.
  EXPECT_EQ(ids, (std::vector<std::string>{"p2", "p3", "p1"}));
  EXPECT_EQ(pages_with_tag(*repo, "unknown").value().size(), 1u);
  ASSERT_TRUE(set_page_tags(*repo, "p1", {}));
  EXPECT_TRUE(page_tags("p1").empty());
}

}  // namespace tags_test
}  // namespace plumwick::repo::testing
