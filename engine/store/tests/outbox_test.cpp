#include "engine/store/outbox.h"

#include <algorithm>

#include "crdt/json/json.h"
#include "engine/store/kept_changes.h"
#include "engine/store/kv.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace outbox_test {

class OutboxTest : public testing::StoreTest {
 protected:
  // Adds an outbox row; `actor` none writes NULL.
  std::int64_t add(const std::string& doc, std::optional<std::string> actor = "00000000000000aa",
                   std::string data = R"({"f":1})") {
    auto r = db().run(
        "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) VALUES ('s', ?1, 3, 1, 0, ?2, "
        "X'', 0, ?3)",
        doc, as_blob(data), actor);
    EXPECT_TRUE(r) << r.error().message;
    return db().last_insert_rowid();
  }
  void reject(std::int64_t id) { sql("UPDATE outbox SET rejected = 'no' WHERE id = " + std::to_string(id)); }
  std::vector<std::int64_t> batch_ids(std::int64_t limit) {
    std::vector<std::int64_t> out;
    for (const auto& p : pending_outbox(db(), limit).rows) out.push_back(p.outbox_id);
    return out;
  }
};

// A long change is kept deflated, a short one and a row written before
// changes were deflated as they are; each reads back as it was written, in
// a batch and when kept for a space that is removed. A deflated row that
// does not inflate is left out with a warning and holds nothing else back.
TEST_F(OutboxTest, ChangeDataReadsBackAsWrittenWhetherKeptDeflatedOrNot) {
  std::string long_change = R"({"f":1,"ops":[)";
  for (int i = 0; i < 80; ++i) long_change += R"({"o":"set","p":["b","k)" + std::to_string(i) + R"(","type"],"v":"p"},)";
  long_change.back() = ']';
  long_change += "}";
  const std::string short_change = R"({"f":1,"ops":[]})";
  const std::string old_long = long_change + " ";
  const std::int64_t old_row = add("d0", "00000000000000aa", old_long);
  ASSERT_TRUE(append_outbox(db(), OutboxRow{"s", "d1", 1, 1, as_blob(long_change), 0, "00000000000000aa"}));
  ASSERT_TRUE(append_outbox(db(), OutboxRow{"s", "d1", 2, 1, as_blob(short_change), 0, "00000000000000aa"}));
  EXPECT_EQ(text("SELECT group_concat(d) FROM (SELECT deflated AS d FROM outbox ORDER BY id)"), "0,1,0");
  EXPECT_LT(count("SELECT length(data) FROM outbox WHERE deflated = 1"),
            static_cast<std::int64_t>(long_change.size() / 4));

  auto batch = pending_outbox(db(), 10);
  ASSERT_EQ(batch.rows.size(), 3u);
  EXPECT_EQ(batch.rows[0].data, old_long);
  EXPECT_EQ(batch.rows[1].data, long_change);
  EXPECT_EQ(batch.rows[2].data, short_change);
  EXPECT_TRUE(batch.warnings.empty());

  ASSERT_TRUE(keep_outbox_of_space(db(), "s"));
  auto kept = json::parse(kv_get(db(), kept_changes_key("s")).value_or(""));
  ASSERT_TRUE(kept && kept->as_array() && kept->as_array()->size() == 3u);
  std::vector<std::string> kept_data;
  for (const json::Value& v : *kept->as_array()) kept_data.emplace_back(v.as_object()->find("data")->as_string().value_or(""));
  EXPECT_EQ(kept_data, (std::vector<std::string>{old_long, long_change, short_change}));

  sql("UPDATE outbox SET data = X'ffff00' WHERE deflated = 1");
  batch = pending_outbox(db(), 10);
  ASSERT_EQ(batch.rows.size(), 2u);
  EXPECT_EQ(batch.rows[0].outbox_id, old_row);
  ASSERT_EQ(batch.warnings.size(), 1u);
  EXPECT_NE(batch.warnings[0].find("comprimidos"), std::string::npos) << batch.warnings[0];
}

TEST_F(OutboxTest, AuthorComesFromTheRowElseTheImportedActor) {
  std::int64_t own = add("d1");
  std::int64_t null_actor = add("d2", std::nullopt);
  std::int64_t upper = add("d3", "00000000000000AA");
  std::int64_t short_id = add("d4", "000000000000aa");
  // Without "legacy_actor" or the repository's own "actor" no author can be
  // found: those rows are left out and named in a warning.
  auto batch = pending_outbox(db(), 5000);
  ASSERT_EQ(batch.rows.size(), 1u);
  EXPECT_EQ(batch.rows[0].outbox_id, own);
  EXPECT_EQ(batch.rows[0].actor, ActorId(0xaa));
  EXPECT_EQ(batch.rows[0].ctr, 3);
  EXPECT_EQ(batch.rows[0].data, R"({"f":1})");
  EXPECT_EQ(batch.warnings.size(), 3u);
  EXPECT_EQ(outbox_count(db()), 4);  // nothing was changed

  ASSERT_TRUE(kv_set(db(), "legacy_actor", "0000000000000bbb"));
  batch = pending_outbox(db(), 5000);
  ASSERT_EQ(batch.rows.size(), 4u);
  for (const auto& p : batch.rows) {
    if (p.outbox_id == own) continue;
    EXPECT_EQ(p.actor, ActorId(0xbbb)) << p.outbox_id;
  }
  EXPECT_TRUE(batch.warnings.empty());
  (void)null_actor, (void)upper, (void)short_id;
}

TEST_F(OutboxTest, ARowWithoutAuthorIsTheRepositorysOwnAndNeverHoldsOthersBack) {
  std::int64_t first = add("d1", std::nullopt);
  std::int64_t later = add("d1");
  std::int64_t other = add("d2");
  // No author anywhere: that row alone is left out, and named.
  auto batch = pending_outbox(db(), 10);
  EXPECT_EQ(batch_ids(10), (std::vector<std::int64_t>{later, other}));
  ASSERT_EQ(batch.warnings.size(), 1u);
  EXPECT_NE(batch.warnings[0].find(std::to_string(first)), std::string::npos) << batch.warnings[0];

  // Rows from before authors were stored are the repository's own.
  ASSERT_TRUE(kv_set(db(), "actor", "00000000000000cc"));
  batch = pending_outbox(db(), 10);
  ASSERT_EQ(batch.rows.size(), 3u);
  EXPECT_EQ(batch.rows[0].outbox_id, first);
  EXPECT_EQ(batch.rows[0].actor, ActorId(0xcc));
  EXPECT_EQ(batch.rows[1].actor, ActorId(0xaa));
  EXPECT_TRUE(batch.warnings.empty());
  // The imported data set's author comes before it.
  ASSERT_TRUE(kv_set(db(), "legacy_actor", "0000000000000bbb"));
  EXPECT_EQ(pending_outbox(db(), 10).rows[0].actor, ActorId(0xbbb));
}

TEST_F(OutboxTest, AMoveRetriesTheRefusalsItMendsAndReportsTheRest) {
  struct Case {
    std::string mark;
    bool pending_after_move;
  } cases[] = {
      {"unknown_doc: document is not registered in this space", true},
      {"unknown_doc", true},
      {"doc_deleted: document is deleted", true},
      {"doc_not_found", true},
      {"role_forbidden: role does not allow this", false},
      {"forbidden", false},
      {"too_large: change too large", false},
      {"unknown_document", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    sql("DELETE FROM outbox");
    const std::int64_t refused = add("d1");
    const std::int64_t behind = add("d1");
    add("d2");
    ASSERT_TRUE(db().run("UPDATE outbox SET rejected = ?1, kv = 3, sig = X'01' WHERE id = ?2", c.mark, refused));
    const std::vector<RefusedDoc> named = refused_docs(db());
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].doc_id, "d1");
    EXPECT_EQ(named[0].space_id, "s");
    EXPECT_EQ(named[0].reason, c.mark);
    EXPECT_EQ(named[0].rows, 2);
    EXPECT_TRUE(outbox_holds_any(db(), "d1"));

    ASSERT_TRUE(move_outbox(db(), "d1", "t"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE space_id = 't'"), 2);
    const std::vector<std::int64_t> ids = batch_ids(10);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), refused) != ids.end(), c.pending_after_move);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), behind) != ids.end(), c.pending_after_move);
    EXPECT_EQ(refused_docs(db()).empty(), c.pending_after_move);
    // Sent again, it is the record first sent (the server may hold it
    // already, taken along by its move).
    EXPECT_EQ(count("SELECT kv FROM outbox WHERE id = " + std::to_string(refused)), 3);
    EXPECT_EQ(count("SELECT sig = X'01' FROM outbox WHERE id = " + std::to_string(refused)), 1);
  }
  EXPECT_FALSE(outbox_holds_any(db(), "d3"));
}

TEST_F(OutboxTest, RejectedDocumentsAreHeldBackBeforeTheLimit) {
  std::int64_t bad = add("held");
  add("held");
  reject(bad);
  add("held");  // committed after the rejection: held back too
  std::int64_t a = add("free");
  std::int64_t b = add("free");
  EXPECT_EQ(rejected_docs(db()), std::set<std::string>{"held"});
  EXPECT_EQ(outbox_count(db()), 4);  // the held document's unrejected rows count
  // The held document's rows come first, yet never take the batch's places.
  EXPECT_EQ(batch_ids(2), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(batch_ids(1), std::vector<std::int64_t>{a});
  EXPECT_EQ(batch_ids(0), std::vector<std::int64_t>{});
  EXPECT_EQ(batch_ids(-1), (std::vector<std::int64_t>{a, b}));
}

TEST_F(OutboxTest, RowsThatAreNotUtf8OrMistypedAreSkippedAndKept) {
  add("d1", "00000000000000aa", "\xff\xfe");
  std::int64_t ok = add("d2");
  sql("INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at) VALUES ('s', 'd3', 'x', 1, 0, X'', X'', "
      "0)");
  EXPECT_EQ(batch_ids(10), std::vector<std::int64_t>{ok});
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 3);
}

// A read after an id starts past it, and names the last row it went
// through, a skipped one too, so that the next read starts after that.
TEST_F(OutboxTest, AReadAfterAnIdStartsPastItAndNamesTheLastRowItWentThrough) {
  const std::int64_t a = add("d1"), b = add("d2");
  const std::int64_t skipped = add("d3", "00000000000000aa", "\xff\xfe");
  const std::int64_t c = add("d4");
  struct Case {
    std::int64_t after;
    std::vector<std::int64_t> ids;
    std::int64_t read, last_id;
  };
  for (const Case& k : {Case{0, {a, b}, 2, b}, Case{a, {b}, 2, skipped}, Case{skipped, {c}, 1, c}, Case{c, {}, 0, 0}}) {
    SCOPED_TRACE(k.after);
    const PendingBatch batch = pending_outbox(db(), 2, k.after);
    std::vector<std::int64_t> ids;
    for (const PendingRow& p : batch.rows) ids.push_back(p.outbox_id);
    EXPECT_EQ(ids, k.ids);
    EXPECT_EQ(batch.read, k.read);
    EXPECT_EQ(batch.last_id, k.last_id);
  }
}

TEST_F(OutboxTest, AcknowledgingDeletesRowsAndCountsThemIntoTheDocument) {
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('d1', 's', 'page', 0), ('d2', 's', 'page', 0)");
  std::int64_t a = add("d1"), b = add("d1"), c = add("d2");
  ASSERT_TRUE(ack_outbox(db(), {{a, 10}, {b, 11}, {a, 10}, {999, 0}}));
  EXPECT_EQ(count("SELECT since_snap FROM doc WHERE id = 'd1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 1);

  // A failure part-way undoes the whole acknowledgement.
  std::int64_t d = add("d2");
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON outbox WHEN old.id = " + std::to_string(d) +
      " BEGIN SELECT RAISE(ABORT, 'bloqueado'); END");
  auto r = ack_outbox(db(), {{c, 0}, {d, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "bloqueado");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 2);
  EXPECT_EQ(count("SELECT since_snap FROM doc WHERE id = 'd2'"), 0);
}

}  // namespace outbox_test
}  // namespace plumwick::store
