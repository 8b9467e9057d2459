/*
 * Covers the rows of a space: its kind, role, name and icon, its members, and the documents that
 * move from one space to another. The tests mostly call one store function and then read the
 * tables with plain SQL, so a wrong write cannot hide behind a matching wrong read. Moves also
 * have to keep the in-memory index in step with the tables. Two tests use triggers that abort a
 * write half way to show that such a change is undone as a whole.
 */
#include "engine/store/spaces.h"

#include "engine/store/kv.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace spaces_test {

class SpacesTest : public testing::StoreTest {
 protected:
  // The column may be any SQL expression, as in the calls that join several columns with '/'. Both
  // arguments go into the statement unquoted, so they have to be literals of the test.
  std::optional<std::string> col(const std::string& column, const std::string& id = "s") {
    return text("SELECT " + column + " FROM space WHERE id = '" + id + "'");
  }
};

TEST_F(SpacesTest, ConvertCreatesOrUpdatesAndNeverOverwritesAName) {
  // New row, name and attachment icon.
  ASSERT_TRUE(convert_space(db(), "s", "team", "owner", "Equipo", Icon::attachment("a1")));
  EXPECT_EQ(col("kind || '/' || role || '/' || epoch"), "team/owner/0");
  // The stored JSON is checked as well as the decoded icon, which pins the format of the column
  // itself.
  EXPECT_EQ(col("icon"), R"({"att":"a1"})");
  EXPECT_EQ(space_info(db(), "s").icon, Icon::attachment("a1"));

  // New kind, same role: both columns written; the stored name stays.
  ASSERT_TRUE(convert_space(db(), "s", "guest", "owner", "Otro", Icon::emoji("x")));
  EXPECT_EQ(col("kind || '/' || role"), "guest/owner");
  EXPECT_EQ(col("name"), "Equipo");
  // The icon follows the name: as the stored name is kept, the emoji passed along with the new one
  // is dropped too.
  EXPECT_EQ(col("icon"), R"({"att":"a1"})");

  // No name: name and icon untouched even for a new row.
  ASSERT_TRUE(convert_space(db(), "t", "team", "reader", std::nullopt, Icon::emoji("x")));
  EXPECT_EQ(col("name", "t"), std::nullopt);
  EXPECT_EQ(col("icon", "t"), std::nullopt);
  // A NULL name is filled; a name without icon writes a NULL icon.
  ASSERT_TRUE(convert_space(db(), "t", "team", "reader", "Tercero", std::nullopt));
  EXPECT_EQ(col("name", "t"), "Tercero");
  EXPECT_EQ(col("icon", "t"), std::nullopt);
}

TEST_F(SpacesTest, SpaceInfoAndRole) {
  sql("INSERT INTO space(id, kind, role, epoch, name, icon) VALUES "
      "('e', 'team', 'reader', 0, 'E', '{\"emoji\":\"🌱\"}'),"
      "('n', 'team', 'editor', 0, 'N', '{\"other\":1}'),"
      "('j', 'team', 'editor', 0, 'J', 'no es json')");
  EXPECT_EQ(space_info(db(), "e").icon, Icon::emoji("🌱"));
  // One icon is valid JSON without a known member and the other is not JSON at all. Either way
  // just the icon is lost, and the name is still read.
  for (const char* id : {"n", "j"}) {
    SpaceInfo i = space_info(db(), id);
    EXPECT_TRUE(i.name.has_value()) << id;
    EXPECT_EQ(i.icon, std::nullopt) << id;
  }
  // An unknown space gives an info without a name here, whereas its role below is an absent value.
  EXPECT_EQ(space_info(db(), "missing").name, std::nullopt);
  EXPECT_EQ(space_role(db(), "e"), "reader");
  EXPECT_EQ(space_role(db(), "missing"), std::nullopt);  // callers fail closed
}

TEST_F(SpacesTest, MovingADocumentRehomesItsRowsAndQueuedChanges) {
  sql("INSERT INTO doc(id, space_id, kind, key_ver, applied_seq) VALUES ('p', 's1', 'page', 0, 8), ('q', 's1', "
      "'user', 0, 3)");
  sql("INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at) VALUES ('s1', 'p', 1, 1, 0, X'', X'', "
      "0), ('s1', 'q', 1, 1, 0, X'', X'', 0)");
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, updated_at) "
      "VALUES ('p', 's1', 'space', 's1', '', 'a0', 'P', 0, 0)");
  RepoIndex index;
  // The index has to hold the page before the move, since the checks below expect its copy of the
  // row to change with the table.
  ASSERT_TRUE(index.load(db()));
  ASSERT_TRUE(move_doc_to_space(db(), index, "p", "s2"));
  // The text is "s2" followed by 0: the move also takes applied_seq from 8 back to zero.
  EXPECT_EQ(text("SELECT space_id || applied_seq FROM doc WHERE id = 'p'"), "s20");
  EXPECT_EQ(text("SELECT space_id FROM outbox WHERE doc_id = 'p'"), "s2");
  EXPECT_EQ(text("SELECT space_id FROM page WHERE id = 'p'"), "s2");
  EXPECT_EQ(index.row("p")->space_id, "s2");
  // The page sat at the top of s1, so its parent has to change with its space for it to be listed
  // at the top of s2.
  EXPECT_EQ(index.children(ParentRef::space("s2")), std::vector<std::string>{"p"});

  // No page row: doc and outbox only. Unknown document: nothing, success.
  ASSERT_TRUE(move_doc_to_space(db(), index, "q", "s3"));
  EXPECT_EQ(text("SELECT space_id FROM outbox WHERE doc_id = 'q'"), "s3");
  ASSERT_TRUE(move_doc_to_space(db(), index, "zz", "s3"));

  // A failure part-way moves nothing: no queued change goes out under a
  // space its document has left.
  sql("CREATE TRIGGER no_page BEFORE UPDATE ON page BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(move_doc_to_space(db(), index, "p", "s4"));
  EXPECT_EQ(text("SELECT space_id FROM doc WHERE id = 'p'"), "s2");
  EXPECT_EQ(text("SELECT space_id FROM outbox WHERE doc_id = 'p'"), "s2");
  // The index must still say s2 as well, or it would disagree with the tables after the rollback.
  EXPECT_EQ(index.row("p")->space_id, "s2");
}

TEST_F(SpacesTest, MovedDocumentsNeedBothMarks) {
  ASSERT_TRUE(kv_set(db(), "moved:d1", "to1"));
  ASSERT_TRUE(kv_set(db(), "movedfrom:d1", "from1"));
  ASSERT_TRUE(kv_set(db(), "moved:d2", "to2"));  // no "movedfrom:": left out
  // The value under "movedfrom:" comes first and the one under "moved:" second, so d1 reads as
  // going from from1 to to1.
  EXPECT_EQ(moved_docs(db()), (std::vector<MovedDoc>{{"d1", "from1", "to1"}}));
}

TEST_F(SpacesTest, MembersAreReplacedWhole) {
  MemberRow a{"s1", "u1", "owner", "Ana", "red", "k1", 5, std::nullopt, "i1"};
  MemberRow b{"s1", "u2", "reader", std::nullopt, std::nullopt, "k2", 0, "u1", std::nullopt};
  // The same user in a second space: the query by user has to find both rows, and replacing the
  // list of s1 must leave this one alone.
  MemberRow c{"s2", "u1", "editor", std::nullopt, std::nullopt, "k1", 0, std::nullopt, std::nullopt};
  ASSERT_TRUE(replace_members(db(), "s1", {a, b}));
  ASSERT_TRUE(replace_members(db(), "s2", {c}));
  auto s1 = list_members(db(), "s1");
  std::sort(s1.begin(), s1.end(), [](auto& x, auto& y) { return x.user_id < y.user_id; });
  EXPECT_EQ(s1, (std::vector<MemberRow>{a, b}));
  EXPECT_EQ(member_rows_of_user(db(), "u1").size(), 2u);
  EXPECT_TRUE(member_rows_of_user(db(), "nobody").empty());

  // A failing insert keeps the previous list.
  MemberRow bad = b;
  bad.user_id = "u3";
  sql("CREATE TRIGGER no_u3 BEFORE INSERT ON member WHEN new.user_id = 'u3' BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The first row of the new list is acceptable and the second aborts. Two rows afterwards mean
  // that the removal of the old list was undone too; keeping what had been inserted would leave
  // one.
  EXPECT_FALSE(replace_members(db(), "s1", {a, bad}));
  EXPECT_EQ(list_members(db(), "s1").size(), 2u);

  ASSERT_TRUE(replace_members(db(), "s1", {}));
  EXPECT_TRUE(list_members(db(), "s1").empty());
  EXPECT_EQ(list_members(db(), "s2"), std::vector<MemberRow>{c});
}

}  // namespace spaces_test
}  // namespace plumwick::store
