/*
 * Checks who a document is shared with, which documents are shared with the user of this store,
 * and the creation of a page's comment document. The replace calls swap a whole list at once, and
 * the queries that follow look both at what was replaced and at its neighbours. The comment
 * document depends on the in-memory index as well as on the doc and kv tables, so its test fills
 * the index by hand.
 */
#include "engine/store/shares.h"

#include "crdt/units/ids.h"
#include "engine/store/kv.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace shares_test {

class SharesTest : public testing::StoreTest {};

// Page ids are UUIDs: the comment document's id is derived under them.
const std::string kP1 = "0b7e6f2a-4c1d-4e8a-9f3b-2d5c6a7e8f90";
const std::string kP2 = "1c8f7a3b-5d2e-4f9b-8a4c-3e6d7b8f9a01";

TEST_F(SharesTest, DocumentSharesAreReplacedPerDocument) {
  // Two documents share space s1 and the third is in s2, which lets the query by space be told
  // from the one by document.
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('d1', 's1', 'page', 0), ('d2', 's1', 'page', 0), ('d3', "
      "'s2', 'page', 0)");
  ASSERT_TRUE(replace_doc_shares(db(), "d2", {{"d2", "u9", "read", "me", 1}}));
  ASSERT_TRUE(replace_doc_shares(db(), "d3", {{"d3", "u9", "read", "me", 1}}));
  // The record's own doc id is ignored; the later record for a user wins.
  ASSERT_TRUE(replace_doc_shares(db(), "d1", {{"elsewhere", "u1", "read", "me", 5}, {"d1", "u1", "edit", "me", 6}}));
  EXPECT_EQ(query_doc_shares(db(), ShareScope::document, "d1"),
            (std::vector<DocShareRow>{{"d1", "u1", "edit", "me", 6}}));
  // One row from d1, whose two records for u1 became one, and one from d2; the row of d3 belongs
  // to s2.
  EXPECT_EQ(query_doc_shares(db(), ShareScope::space, "s1").size(), 2u);
  EXPECT_EQ(query_doc_shares(db(), ShareScope::document, "elsewhere").size(), 0u);

  // One entry per id asked for, in order, an id without shares included.
  auto rows = page_share_rows(db(), {"d2", "none", "d1", "d2"});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].first, "d2");
  EXPECT_EQ(rows[0].second, (std::vector<DocShareRow>{{"d2", "u9", "read", "me", 1}}));
  EXPECT_EQ(rows[1], (std::pair<std::string, std::vector<DocShareRow>>{"none", {}}));
  EXPECT_EQ(rows[2].second.size(), 1u);
  EXPECT_EQ(rows[3], rows[0]);

  ASSERT_TRUE(replace_doc_shares(db(), "d1", {}));
  EXPECT_TRUE(query_doc_shares(db(), ShareScope::document, "d1").empty());
  EXPECT_EQ(query_doc_shares(db(), ShareScope::document, "d2").size(), 1u);
}

TEST_F(SharesTest, SharedDocumentsAreReplacedWhole) {
  SharedDocRow full{"d1", "s9", "comment", "u2", 7};
  // The row without its last two values checks that absent ones come back absent, not as empty
  // text or zero.
  SharedDocRow bare{"d2", "s9", "read", std::nullopt, std::nullopt};
  ASSERT_TRUE(replace_shared_docs(db(), {full, bare}));
  auto rows = list_shared_docs(db());
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.doc_id < b.doc_id; });
  EXPECT_EQ(rows, (std::vector<SharedDocRow>{full, bare}));
  ASSERT_TRUE(replace_shared_docs(db(), {}));
  EXPECT_TRUE(list_shared_docs(db()).empty());
}

TEST_F(SharesTest, CommentDocumentIsCreatedOncePerIndexedPage) {
  RepoIndex index;
  // The comparison with false wants a call that succeeded and created nothing; a failed call is a
  // different outcome, tested below with EXPECT_FALSE.
  EXPECT_EQ(ensure_comments_doc(db(), index, kP1), false);  // not indexed
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc"), 0);

  PageRow p;
  p.id = kP1;
  p.space_id = "s1";
  p.parent = ParentRef::space("s1");
  // The page is put in the index only, with no row in the page table, so the space s1 of the new
  // document comes from the index.
  index.put_page(p);
  std::string id = ids::comments_doc_id(kP1);
  EXPECT_EQ(id, ids::derived_uuid(kP1, "comments"));
  EXPECT_EQ(ensure_comments_doc(db(), index, kP1), true);
  EXPECT_EQ(text("SELECT space_id || '/' || kind || '/' || key_ver FROM doc WHERE id = '" + id + "'"),
            "s1/comments/0");
  EXPECT_EQ(kv_get(db(), "cmtpage:" + id), kP1);
  EXPECT_NE(ids::comments_doc_id(kP2), id);
  EXPECT_EQ(ensure_comments_doc(db(), index, kP1), false);

  // A failed write is reported and leaves nothing half made.
  PageRow q = p;
  q.id = kP2;
  index.put_page(q);
  // The trigger makes each insert into kv fail. The count of 1 below is the document of the first
  // page, so no doc row may remain without its kv entry.
  sql("CREATE TRIGGER no_kv BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(ensure_comments_doc(db(), index, kP2));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc"), 1);
}

}  // namespace shares_test
}  // namespace plumwick::store
