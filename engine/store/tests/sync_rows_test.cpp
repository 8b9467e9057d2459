/*
 * Checks the queries and updates that synchronisation makes on documents, spaces and checkpoints.
 * Every test starts from the same three documents in two spaces and adds the rows it needs, so the
 * expected lists include those three where they qualify. Results that hold several documents are
 * sorted first, as the tests do not rely on the order of the rows.
 */
#include "engine/store/sync_rows.h"

#include <algorithm>

#include "engine/store/kv.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace sync_rows_test {

class SyncRowsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // d1 has a state and counters, d2 is deleted and has no state, and d3 is live in another space
    // without a state.
    sql("INSERT INTO doc(id, space_id, kind, key_ver, state, applied_seq, since_snap, deleted) VALUES "
        "('d1', 's1', 'page', 2, X'01', 9, 4, 0),"
        "('d2', 's1', 'space', 0, NULL, 0, 0, 1),"
        "('d3', 's2', 'page', 0, NULL, 0, 0, 0)");
  }
};

TEST_F(SyncRowsTest, DocumentsOfASpaceIncludeDeletedOnes) {
  // The key's presence alone marks the request; the value is arbitrary.
  ASSERT_TRUE(kv_set(db(), "cpreq:d1", "whatever"));
  auto docs = sync_docs(db(), "s1");
  ASSERT_EQ(docs.size(), 2u);
  std::sort(docs.begin(), docs.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(docs[0].key_ver, 2);
  EXPECT_EQ(docs[0].applied_seq, 9);
  EXPECT_EQ(docs[0].since_snap, 4);
  EXPECT_TRUE(docs[0].has_state && docs[0].checkpoint_requested && !docs[0].deleted);
  EXPECT_TRUE(docs[1].deleted && !docs[1].has_state && !docs[1].checkpoint_requested);
  EXPECT_TRUE(sync_docs(db(), "empty").empty());
  // An unknown id is an absent value here, not an error.
  EXPECT_EQ(sync_doc(db(), "nope"), std::nullopt);

  auto meta = doc_meta(db(), "d1");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->space_id, "s1");
  EXPECT_EQ(meta->kind, "page");
  EXPECT_EQ(meta->applied_seq, 9);
}

// Each push step reads only the documents it acts on, the same rows the
// whole list would give it.
TEST_F(SyncRowsTest, ThePushStepsReadTheDocumentsTheyActOn) {
  sql("INSERT INTO doc(id, space_id, kind, key_ver, state, applied_seq, since_snap, deleted) VALUES "
      "('d4', 's1', 'page', 1, X'01', 0, 200, 0),"   // due a compact snapshot
      "('d5', 's1', 'page', 1, NULL, 0, 500, 0),"    // no state to send
      "('d6', 's1', 'page', 0, X'01', 0, 500, 0),"   // not registered yet
      "('d7', 's1', 'page', 3, X'01', 0, 900, 1),"   // deleted
      "('d8', 's1', 'page', 1, X'01', 0, 199, 0)");  // not due
  ASSERT_TRUE(kv_set(db(), "cpreq:d1", "x"));        // a checkpoint asked for
  const auto ids = [&](SyncDocsFor wanted) {
    std::vector<std::string> out;
    // The last argument is the number of changes since the last snapshot that makes one due: d4
    // with 200 qualifies, d8 with 199 does not.
    for (const SyncDoc& d : sync_docs(db(), "s1", wanted, 200)) out.push_back(d.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  // d2 also has key_ver 0 but is deleted, and d3 is in the other space, which leaves d6.
  EXPECT_EQ(ids(SyncDocsFor::registering), (std::vector<std::string>{"d6"}));
  // d7 has a state and 900 changes, yet being deleted puts it in this list and keeps it out of the
  // snapshots.
  EXPECT_EQ(ids(SyncDocsFor::removing), (std::vector<std::string>{"d2", "d7"}));
  // d1 has just 4 changes and is here because of its request. d5 lacks a state and d6 still has
  // key_ver 0, so their 500 changes do not count.
  EXPECT_EQ(ids(SyncDocsFor::snapshots), (std::vector<std::string>{"d1", "d4"}));
  const std::vector<SyncDoc> due = sync_docs(db(), "s1", SyncDocsFor::snapshots, 200);
  // The rows must equal those read one by one, so the narrower query may not leave a field
  // unfilled.
  EXPECT_EQ(due, (std::vector<SyncDoc>{*sync_doc(db(), due[0].id), *sync_doc(db(), due[1].id)}));
  EXPECT_TRUE(sync_docs(db(), "s2", SyncDocsFor::removing).empty());
}

TEST_F(SyncRowsTest, OpenDocumentSequenceCountsOnlyForItsOwnSpace) {
  SyncDoc d = *sync_doc(db(), "d1");
  SyncDoc same = d, other = d, lower = d;
  // The open document's number replaces the stored 9 only if it is higher and from the same space:
  // 12 in s1 wins, while 12 in s9 and 3 in s1 change nothing.
  apply_open_doc_rule(same, std::pair<std::int64_t, std::string>{12, "s1"});
  apply_open_doc_rule(other, std::pair<std::int64_t, std::string>{12, "s9"});
  apply_open_doc_rule(lower, std::pair<std::int64_t, std::string>{3, "s1"});
  EXPECT_EQ(same.applied_seq, 12);
  EXPECT_EQ(other.applied_seq, 9);
  EXPECT_EQ(lower.applied_seq, 9);
}

TEST_F(SyncRowsTest, SpaceRows) {
  sql("INSERT INTO space(id, kind, role, epoch, pulled_seq, docs_seq, roster_n) VALUES ('s1', 'team', 'editor', 3, "
      "10, 20, 30)");
  auto rows = space_sync_rows(db());
  ASSERT_EQ(rows.size(), 1u);
  // The three counters are set by hand with distinct values, so that two swapped columns would
  // show.
  SpaceSyncRow expected = SpaceSyncRow::make("s1", "team", "editor", 3);
  expected.pulled_seq = 10;
  expected.docs_seq = 20;
  expected.roster_n = 30;
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(space_by_id(db(), "s1"), expected);
  EXPECT_EQ(space_by_id(db(), "s9"), std::nullopt);
}

TEST_F(SyncRowsTest, SnapshotInstallationAndCheckpointStart) {
  EXPECT_EQ(snapshot_installable(db(), "d1"), false);  // has a state
  EXPECT_EQ(snapshot_installable(db(), "d2"), false);  // deleted
  EXPECT_EQ(snapshot_installable(db(), "d3"), true);
  // An unknown document is an error, unlike the plain false for one that exists but cannot take a
  // snapshot.
  auto unknown = snapshot_installable(db(), "zz");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "doc zz desconocido");
  // Installing a snapshot at 40 sets both applied_seq and snap_seq to 40, with no changes counted
  // since.
  ASSERT_TRUE(set_snapshot_seq(db(), "d3", 40));
  EXPECT_EQ(text("SELECT applied_seq || ',' || snap_seq || ',' || since_snap FROM doc WHERE id = 'd3'"), "40,40,0");

  EXPECT_EQ(checkpoint_start(db(), "d1"), std::nullopt);
  sql("INSERT INTO checkpoint(doc_id, kind, covers_seq, at) VALUES ('d1', 'local', 99, 1), ('d1', 'checkpoint', 7, "
      "1), ('d1', 'checkpoint', 12, 2)");
  // The local row covers up to 99 but is of another kind, so the answer is taken from the
  // checkpoint rows, 7 and 12.
  EXPECT_EQ(checkpoint_start(db(), "d1"), 12);
}

TEST_F(SyncRowsTest, SpaceRemovalRows) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('s1', 'team', 'owner', 0), ('s2', 'team', 'owner', 0)");
  sql("INSERT INTO tag(id, space_id, name) VALUES ('t1', 's1', 'x'), ('t2', 's2', 'y')");
  sql("INSERT INTO member(space_id, user_id, role, sign_pub) VALUES ('s1', 'u', 'owner', 'k'), ('s2', 'u', 'owner', "
      "'k')");
  auto ids = doc_ids_of_space(db(), "s1");
  ASSERT_TRUE(ids);
  std::sort(ids->begin(), ids->end());
  // The deleted d2 is listed too, so removing a space reaches documents already marked as deleted.
  EXPECT_EQ(*ids, (std::vector<std::string>{"d1", "d2"}));
  auto kinds = doc_kinds_of_space(db(), "s1");
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->size(), 2u);
  ASSERT_TRUE(delete_space_rows(db(), "s1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM space"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tag WHERE space_id = 's1'"), 0);
  // The member left is the one of s2: the same user is in both spaces, so the rows have to be
  // removed by space and not by user.
  EXPECT_EQ(count("SELECT COUNT(*) FROM member"), 1);
}

}  // namespace sync_rows_test
}  // namespace plumwick::store
