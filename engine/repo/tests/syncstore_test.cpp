#include <algorithm>

#include <gtest/gtest.h>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/crypto/compress.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/tests/open_doc_access.h"
#include "engine/store/docs.h"
#include "engine/store/invites.h"
#include "engine/store/key_store.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo::testing {
namespace syncstore_test {

class SyncStoreTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    make_page("p", "start");
  }
  PulledChange pulled(std::uint64_t actor, std::int64_t ctr, const std::string& key, std::int64_t seq,
                      const std::string& user = "u-remote") {
    PulledChange c;
    c.change.actor = ActorId(actor);
    c.change.ctr = ctr;
    c.change.lamport = 1000 + ctr;
    c.change.time = 5000 + ctr;
    c.change.ops.push_back(SetOp{Path{"m", key}, json::Value(true)});
    c.user = user;
    c.seq = seq;
    return c;
  }
  std::int64_t doc_int(const std::string& column) { return count("SELECT " + column + " FROM doc WHERE id = 'p'"); }
  bool meta_set(const DocState& s, const std::string& key) {
    const Register* r = s.register_at(Path{"m", key});
    return r && r->value == json::Value(true);
  }
};

TEST_F(SyncStoreTest, SpaceRowsAndKeyVersions) {
  store::SpaceSyncRow row{"s1", "team", "editor", 2, 10, 20, 3};
  ASSERT_TRUE(upsert_space(*repo, row));
  EXPECT_EQ(store::space_by_id(db(), "s1"), row);
  sql("UPDATE space SET name = 'Team', icon = 'i' WHERE id = 's1'");
  row = {"s1", "teamguest", "reader", 3, 11, 21, 4};
  ASSERT_TRUE(upsert_space(*repo, row));
  EXPECT_EQ(store::space_by_id(db(), "s1"), row);
  EXPECT_EQ(text("SELECT name || icon FROM space WHERE id = 's1'"), "Teami");

  ASSERT_TRUE(set_doc_key_ver(*repo, 5, "p"));
  ASSERT_TRUE(set_doc_key_ver(*repo, 3, "p"));  // a late share does not go back
  EXPECT_EQ(doc_int("key_ver"), 5);
  EXPECT_TRUE(set_doc_key_ver(*repo, 1, "missing"));
}

TEST_F(SyncStoreTest, AppliedSequenceOnlyGrows) {
  ASSERT_TRUE(raise_applied_seq(*repo, "p", 7));
  ASSERT_TRUE(raise_applied_seq(*repo, "p", 4));
  EXPECT_EQ(doc_int("applied_seq"), 7);
  EXPECT_TRUE(raise_applied_seq(*repo, "missing", 9));

  // An open page holding unsaved remote changes keeps the sequence for its save.
  ASSERT_TRUE(repo->open_page("p"));
  OpenDoc& d = *OpenDocAccess::open_doc(*repo, "p");
  d.needs_save = true;
  ASSERT_TRUE(raise_applied_seq(*repo, "p", 12));
  ASSERT_TRUE(raise_applied_seq(*repo, "p", 10));
  EXPECT_EQ(doc_int("applied_seq"), 7);
  EXPECT_EQ(d.pending_applied_seq, std::make_pair(std::int64_t{12}, repo->personal_space()));
  EXPECT_EQ(sync_doc(*repo, "p")->applied_seq, 12);
  d.pending_applied_seq->second = "other-space";  // the page moved meanwhile
  EXPECT_EQ(sync_doc(*repo, "p")->applied_seq, 7);
  EXPECT_EQ(sync_docs(*repo, repo->personal_space()).size(), 2u);  // the page and the space document
}

TEST_F(SyncStoreTest, AdvanceClosedDocument) {
  EXPECT_TRUE(advance_doc(*repo, "p", {}));
  EXPECT_EQ(advance_doc(*repo, "nope", {pulled(1, 1, "a", 1)}).error().message, "doc nope desconocido");
  // Counts the "actoru:" writes, to see that an unchanged author is not rewritten.
  sql("CREATE TABLE writes(n INTEGER); INSERT INTO writes VALUES (0);"
      "CREATE TRIGGER w AFTER INSERT ON kv WHEN NEW.key LIKE 'actoru:%' BEGIN UPDATE writes SET n = n + 1; END;");
  ASSERT_TRUE(advance_doc(*repo, "p", {pulled(0xab, 1, "a", 4), pulled(0xab, 2, "b", 9), pulled(0xab, 3, "c", 6)}));
  EXPECT_EQ(doc_int("applied_seq"), 9);
  EXPECT_EQ(doc_int("since_snap"), 3);
  EXPECT_EQ(repo->kv_get("actoru:00000000000000ab"), "u-remote");
  EXPECT_EQ(text("SELECT updated_by FROM page WHERE id = 'p'"), "u-remote");
  EXPECT_EQ(count("SELECT updated_at FROM page WHERE id = 'p'"), 5003);
  ASSERT_TRUE(advance_doc(*repo, "p", {pulled(0xab, 4, "d", 10)}));
  EXPECT_EQ(count("SELECT n FROM writes"), 1);
  const DocState* s = repo->load_doc_state("p");
  ASSERT_TRUE(s);
  for (const char* k : {"a", "b", "c", "d"}) EXPECT_TRUE(meta_set(*s, k)) << k;

  sql("UPDATE doc SET deleted = 1 WHERE id = 'p'");
  ASSERT_TRUE(advance_doc(*repo, "p", {pulled(0xab, 5, "e", 50)}));
  EXPECT_EQ(doc_int("applied_seq"), 10);
  EXPECT_EQ(doc_int("since_snap"), 4);
}

// An author's changes apply in counter order, a change taking as many
// counters as it has operations: one that follows a longer change fits
// right after its last counter, one listed before the change it follows
// waits for it, and one past a missing counter is left out.
TEST_F(SyncStoreTest, AnAuthorsChangesApplyInCounterOrder) {
  struct Listed {
    std::int64_t ctr;
    std::vector<std::string> keys;  // one operation each
    std::int64_t seq;
  };
  struct Case {
    const char* name;
    std::vector<Listed> listed;
    std::vector<std::int64_t> gaps;
    std::int64_t counter;  // the author's, once applied
  };
  const std::vector<Case> cases = {
      {"after a longer change", {{1, {"a", "b", "c"}, 1}, {4, {"d"}, 2}}, {}, 4},
      {"past a missing counter", {{1, {"a", "b", "c"}, 1}, {5, {"d"}, 2}}, {2}, 3},
      {"listed before the one it follows", {{4, {"d"}, 2}, {1, {"a", "b", "c"}, 1}}, {}, 4},
      {"a chain of longer changes", {{1, {"a", "b"}, 1}, {3, {"c", "d", "e"}, 2}, {6, {"f"}, 3}}, {}, 6},
      {"one change", {{1, {"a", "b", "c"}, 1}}, {}, 3},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string id = make_page("order" + std::to_string(n), "t");
    std::vector<PulledChange> list;
    for (const Listed& l : c.listed) {
      PulledChange& change = list.emplace_back(pulled(0x77, l.ctr, l.keys.front(), l.seq));
      for (std::size_t k = 1; k < l.keys.size(); ++k)
        change.change.ops.push_back(SetOp{Path{"m", l.keys[k]}, json::Value(true)});
    }
    repo->drop_doc_cache();
    std::vector<std::int64_t> gaps;
    ASSERT_TRUE(advance_doc(*repo, id, list, &gaps));
    EXPECT_EQ(gaps, c.gaps);
    const DocState* state = repo->load_doc_state(id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->vv().get(ActorId(0x77)), c.counter);
    for (const Listed& l : c.listed) {
      const bool applied = std::find(c.gaps.begin(), c.gaps.end(), l.seq) == c.gaps.end();
      for (const std::string& key : l.keys) EXPECT_EQ(meta_set(*state, key), applied) << key;
    }
  }
}

TEST_F(SyncStoreTest, AdvanceNeverPassesAnUnreadableState) {
  sql("UPDATE doc SET state = X'00010203' WHERE id = 'p'");
  repo->drop_doc_cache();
  auto r = advance_doc(*repo, "p", {pulled(1, 1, "a", 3)});
  ASSERT_FALSE(r);
  EXPECT_EQ(doc_int("applied_seq"), 0);
  EXPECT_EQ(doc_int("since_snap"), 0);
  EXPECT_EQ(count("SELECT hex(state) = '00010203' FROM doc WHERE id = 'p'"), 1);
}

// Twelve pages advanced together (more than one thread's share): each
// stored as advancing it alone would store it, its full-text entry written.
TEST_F(SyncStoreTest, ManyDocumentsAdvancedTogetherAsOneAfterAnother) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(make_page("q" + std::to_string(i), "titulo" + std::to_string(i)));
  sql("UPDATE doc SET deleted = 1 WHERE id = 'q3'");
  sql("DELETE FROM page_fts");
  repo->drop_doc_cache();
  ASSERT_TRUE(repo->load_doc_state("q1"));  // one taken from the cache, the others loaded
  ASSERT_TRUE(repo->cached("q1"));
  std::vector<std::vector<PulledChange>> lists(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t actor = 0x10 + i;
    const auto seq = static_cast<std::int64_t>(10 + i);
    lists[i] = {pulled(actor, 1, "a", seq), pulled(actor, 2, "b", seq + 20)};
  }
  lists[5][1] = pulled(0x15, 3, "b", 35);  // waits for counter 2
  std::vector<DocAdvance> docs;
  for (std::size_t i = 0; i < ids.size(); ++i) docs.push_back(DocAdvance{ids[i], &lists[i], true, {}});
  ASSERT_TRUE(advance_docs(*repo, docs, 4));

  repo->drop_doc_cache();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string where = " WHERE id = '" + ids[i] + "'";
    if (i == 3) {
      EXPECT_EQ(count("SELECT applied_seq + since_snap FROM doc" + where), 0);
      continue;
    }
    const bool gap = i == 5;
    EXPECT_EQ(docs[i].gaps, gap ? std::vector<std::int64_t>{35} : std::vector<std::int64_t>{});
    EXPECT_EQ(count("SELECT applied_seq FROM doc" + where), gap ? 15 : static_cast<std::int64_t>(30 + i));
    EXPECT_EQ(count("SELECT since_snap FROM doc" + where), gap ? 1 : 2);
    EXPECT_EQ(count("SELECT updated_at FROM page" + where), gap ? 5001 : 5002);
    EXPECT_EQ(text("SELECT updated_by FROM page" + where), "u-remote");
    EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_id = '" + ids[i] + "' AND page_fts MATCH 'titulo" +
                    std::to_string(i) + "'"),
              1);
    const DocState* s = repo->load_doc_state(ids[i]);
    ASSERT_TRUE(s);
    EXPECT_TRUE(meta_set(*s, "a"));
    EXPECT_EQ(meta_set(*s, "b"), !gap);
    EXPECT_EQ(s->vv().get(ActorId(0x10 + i)), gap ? 1 : 2);
  }
}

// Pages advanced together in the caller's transaction: each entry written
// with its page, all of them still in one new segment of the full-text
// table (not one per page), found by their words once it commits.
TEST_F(SyncStoreTest, ManyDocumentsAdvancedInOneTransactionShareOneSegment) {
  constexpr int kPages = 40;
  for (int i = 0; i < kPages; ++i) make_page("t" + std::to_string(i), "palabra" + std::to_string(i));
  sql("DELETE FROM page_fts");
  sql("INSERT INTO page_fts(page_fts) VALUES ('optimize')");  // one segment left
  repo->drop_doc_cache();
  const std::int64_t segments = count("SELECT count(*) FROM page_fts_segdir");
  ASSERT_LE(segments, 1);
  std::vector<std::vector<PulledChange>> lists(kPages);
  std::vector<DocAdvance> docs;
  for (int i = 0; i < kPages; ++i) {
    lists[i] = {pulled(0x200 + static_cast<std::uint64_t>(i), 1, "a", 10 + i)};
    docs.push_back(DocAdvance{"t" + std::to_string(i), &lists[i], true, {}});
  }
  ASSERT_TRUE(store::in_savepoint(db(), [&] { return advance_docs(*repo, docs, 4); }));
  EXPECT_EQ(count("SELECT count(*) FROM page_fts_segdir"), segments + 1);
  for (int i = 0; i < kPages; ++i) {
    const std::string id = "t" + std::to_string(i);
    EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = '" + id + "'"), 10 + i) << id;
    EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_id = '" + id + "' AND page_fts MATCH 'palabra" +
                    std::to_string(i) + "'"),
              1)
        << id;
  }
}

// Documents advanced together record each author's user once, and again
// whenever it differs from the one recorded last.
TEST_F(SyncStoreTest, ManyDocumentsAdvancedTogetherRecordEachAuthorsLastUser) {
  for (const char* id : {"q0", "q1", "q2", "q3"}) make_page(id, id);
  sql("CREATE TABLE writes(n INTEGER); INSERT INTO writes VALUES (0);"
      "CREATE TRIGGER w AFTER INSERT ON kv WHEN NEW.key LIKE 'actoru:%' BEGIN UPDATE writes SET n = n + 1; END;");
  std::vector<std::vector<PulledChange>> lists{
      {pulled(0xab, 1, "a", 3, "u1"), pulled(0xcd, 1, "a", 4, "u3")},
      {pulled(0xab, 1, "a", 5, "u1")},
      {pulled(0xab, 1, "a", 6, "u2")},
      {pulled(0xab, 1, "a", 7, "u1"), pulled(0xcd, 1, "a", 8, "u3")}};
  std::vector<DocAdvance> docs;
  for (std::size_t i = 0; i < lists.size(); ++i) docs.push_back(DocAdvance{"q" + std::to_string(i), &lists[i], true, {}});
  ASSERT_TRUE(advance_docs(*repo, docs, 2));
  EXPECT_EQ(repo->kv_get("actoru:00000000000000ab"), "u1");
  EXPECT_EQ(repo->kv_get("actoru:00000000000000cd"), "u3");
  EXPECT_EQ(count("SELECT n FROM writes"), 4);  // ab: u1, u2, u1; cd: u3
}

// A state that does not decode stops the documents advanced together at
// it, the stored blob kept; the full-text entries held for them are let
// go, so that what is advanced next still writes its own.
TEST_F(SyncStoreTest, ManyDocumentsAdvancedTogetherStopAtAnUnreadableState) {
  for (const char* id : {"q0", "q1", "q2"}) make_page(id, std::string("palabra") + id);
  sql("UPDATE doc SET state = X'00010203' WHERE id = 'q1'");
  sql("DELETE FROM page_fts");
  repo->drop_doc_cache();
  std::vector<std::vector<PulledChange>> lists{{pulled(1, 1, "a", 3)}, {pulled(2, 1, "a", 4)}, {pulled(3, 1, "a", 5)}};
  std::vector<DocAdvance> docs{{"q0", &lists[0], true, {}}, {"q1", &lists[1], true, {}}, {"q2", &lists[2], true, {}}};
  auto r = advance_docs(*repo, docs, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "unreadable");
  EXPECT_EQ(count("SELECT hex(state) = '00010203' FROM doc WHERE id = 'q1'"), 1);
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'q1'"), 0);

  std::vector<std::vector<PulledChange>> more{{pulled(1, 2, "b", 6)}, {pulled(3, 1, "a", 5)}};
  std::vector<DocAdvance> again{{"q0", &more[0], true, {}}, {"q2", &more[1], true, {}}};
  ASSERT_TRUE(advance_docs(*repo, again, 4));
  EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_fts MATCH 'palabraq0 OR palabraq2'"), 2);
  ASSERT_TRUE(advance_doc(*repo, "p", {pulled(4, 1, "a", 8)}));
  EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_id = 'p'"), 1);
}

// More documents than are prepared at once, each batch prepared while the
// one before it is written: an open page in a later batch advances in its
// editor, a page listed twice (in two batches) takes both lists in order,
// and an unknown document stops the run there, after the batches before
// it were written.
TEST_F(SyncStoreTest, DocumentsOfSeveralBatchesAdvanceAsOneAfterAnother) {
  constexpr int kPages = 150;
  for (int i = 0; i < kPages; ++i) make_page("m" + std::to_string(i), "palabra" + std::to_string(i));
  sql("UPDATE doc SET deleted = 1 WHERE id = 'm100'");
  sql("DELETE FROM page_fts");
  repo->drop_doc_cache();
  ASSERT_TRUE(repo->open_page("m90"));
  std::vector<std::vector<PulledChange>> lists(kPages + 1);
  std::vector<DocAdvance> docs;
  for (int i = 0; i < kPages; ++i) {
    const std::uint64_t actor = 0x100 + static_cast<std::uint64_t>(i);
    lists[i] = {pulled(actor, 1, "a", 10 + i), pulled(actor, 2, "b", 500 + i)};
    docs.push_back(DocAdvance{"m" + std::to_string(i), &lists[i], true, {}});
  }
  // m5's next change, in the batch after its first.
  lists[kPages] = {pulled(0x105, 3, "c", 900)};
  docs.insert(docs.begin() + 40, DocAdvance{"m5", &lists[kPages], true, {}});
  ASSERT_TRUE(advance_docs(*repo, docs, 4));

  const DocState& open = OpenDocAccess::open_doc(*repo, "m90")->editor.state;
  EXPECT_TRUE(meta_set(open, "a") && meta_set(open, "b"));
  repo->drop_doc_cache();
  for (int i = 0; i < kPages; ++i) {
    const std::string id = "m" + std::to_string(i);
    SCOPED_TRACE(id);
    const std::string where = " WHERE id = '" + id + "'";
    if (i == 100) {
      EXPECT_EQ(count("SELECT applied_seq + since_snap FROM doc" + where), 0);
      continue;
    }
    if (i == 90) continue;  // saved with its editor
    EXPECT_EQ(count("SELECT applied_seq FROM doc" + where), i == 5 ? 900 : 500 + i);
    EXPECT_EQ(count("SELECT since_snap FROM doc" + where), i == 5 ? 3 : 2);
    EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_id = '" + id + "' AND page_fts MATCH 'palabra" +
                    std::to_string(i) + "'"),
              1);
    const DocState* s = repo->load_doc_state(id);
    ASSERT_TRUE(s);
    EXPECT_TRUE(meta_set(*s, "a") && meta_set(*s, "b"));
    EXPECT_EQ(meta_set(*s, "c"), i == 5);
  }

  std::vector<std::vector<PulledChange>> more(kPages);
  std::vector<DocAdvance> again;
  for (int i = 0; i < kPages; ++i) {
    more[i] = {pulled(0x100 + static_cast<std::uint64_t>(i), 3, "d", 1000 + i)};
    again.push_back(DocAdvance{i == 130 ? std::string("nope") : "m" + std::to_string(i), &more[i], true, {}});
  }
  auto r = advance_docs(*repo, again, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "doc nope desconocido");
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'm127'"), 1127);
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'm129'"), 629);
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'm131'"), 631);

  // A failure in the first batch while the batches after it are prepared:
  // the documents before it are written, nothing after it.
  sql("UPDATE doc SET state = X'00010203' WHERE id = 'm10'");
  repo->drop_doc_cache();
  std::vector<std::vector<PulledChange>> last(kPages);
  std::vector<DocAdvance> third;
  for (int i = 0; i < kPages; ++i) {
    last[i] = {pulled(0x100 + static_cast<std::uint64_t>(i), 4, "e", 2000 + i)};
    third.push_back(DocAdvance{"m" + std::to_string(i), &last[i], true, {}});
  }
  r = advance_docs(*repo, third, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "unreadable");
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'm9'"), 2009);
  for (const auto& [id, seq] : std::vector<std::pair<std::string, std::int64_t>>{
           {"m10", 1010}, {"m11", 1011}, {"m40", 1040}, {"m127", 1127}, {"m149", 649}})
    EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = '" + id + "'"), seq) << id;
  EXPECT_FALSE(meta_set(OpenDocAccess::open_doc(*repo, "m90")->editor.state, "e"));
}

TEST_F(SyncStoreTest, AdvanceOpenDocumentSavesWithTheEditor) {
  ASSERT_TRUE(repo->open_page("p"));
  Editor& e = OpenDocAccess::open_doc(*repo, "p")->editor;
  type(e, "x");
  repo->take_changes();
  ASSERT_TRUE(advance_doc(*repo, "p", {pulled(7, 1, "a", 5), pulled(7, 2, "b", 8)}));
  type(e, "y");  // typing after the remote change starts a change of its own
  EXPECT_EQ(doc_int("since_snap"), 2);
  EXPECT_EQ(doc_int("applied_seq"), 0);
  EXPECT_EQ(repo->take_changes(), std::vector<RepoChange>{RepoChange::remote("p")});
  auto saved = repo->flush_open_doc("p", std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 2u);
  EXPECT_EQ(doc_int("applied_seq"), 8);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "startxy");
  ASSERT_TRUE(repo->close_page("p"));
  const DocState* s = repo->load_doc_state("p");
  ASSERT_TRUE(s);
  EXPECT_TRUE(meta_set(*s, "a") && meta_set(*s, "b"));
}

TEST_F(SyncStoreTest, SyncKeyValues) {
  ASSERT_TRUE(kv::put(*repo, "name.u1", std::string("Ana")));
  EXPECT_EQ(repo->kv_get("sync2.name.u1"), "Ana");
  ASSERT_TRUE(kv::put(*repo, "name.u1", std::nullopt));
  EXPECT_EQ(repo->kv_get("sync2.name.u1"), std::nullopt);
  EXPECT_TRUE(kv::put(*repo, "never.there", std::nullopt));
  sql("CREATE TRIGGER deny BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'denied'); END;");
  EXPECT_TRUE(kv::put(*repo, "last_sync_at", std::string("1")));  // dropped quietly
  EXPECT_FALSE(kv::put(*repo, "tofu.u1", std::string("key")));
  EXPECT_FALSE(kv::put(*repo, "rosterpin.s1", std::string("pin")));
}

TEST_F(SyncStoreTest, LocalKeysLoad) {
  EXPECT_EQ(load_local_keys(*repo).error().message, "sin llave local");
  repo->set_local_key(crypto::Key32(crypto::Bytes(32, 7)));
  store::WorkspaceKeyStore table(db(), &*repo->local_key());
  std::vector<crypto::KeyRowInput> rows;
  rows.push_back({"space", "s1", 1, crypto::SecretBytes(std::string_view("space-key"))});
  rows.push_back({"doc", "d1", 2, crypto::SecretBytes(std::string_view("doc-key-1"))});
  rows.push_back({"doc", "d2", 3, crypto::SecretBytes(std::string_view("doc-key-2"))});
  ASSERT_TRUE(crypto::key_store_put(table, rows));
  ASSERT_TRUE(crypto::key_store_save_me(table, crypto::SecretBytes(std::string_view("{}"))));
  // A value moved to another row does not open there.
  sql("UPDATE key_store SET sealed = (SELECT sealed FROM key_store WHERE ref = 'd1') WHERE ref = 'd2'");
  auto keys = load_local_keys(*repo);
  ASSERT_TRUE(keys) << keys.error().message;
  ASSERT_EQ(keys->size(), 2u);
  for (const auto& k : *keys) EXPECT_NE(k.ref, "d2");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "llave doc/d2/3 no abre: authentication failed");
}

TEST_F(SyncStoreTest, SnapshotForPush) {
  EXPECT_EQ(snapshot_for_push(*repo, "missing", "compact"), std::nullopt);
  auto compact = snapshot_for_push(*repo, "p", "compact");
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->doc, "p");
  EXPECT_FALSE(compact->from_seq || compact->authors);
  EXPECT_TRUE(repo->cached("p"));
  EXPECT_EQ(rich_text::plain_text(DocState::from_snapshot(*compact).refresh().title), "start");

  // Only server checkpoints tell where the next one starts.
  sql("INSERT INTO checkpoint(doc_id, kind, covers_seq, at) VALUES ('p', 'local', 50, 1)");
  auto checkpoint = snapshot_for_push(*repo, "p", "checkpoint");
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->from_seq, std::nullopt);
  EXPECT_EQ(checkpoint->authors, std::vector<std::string>{repo->user_id()});
  sql("INSERT INTO checkpoint(doc_id, kind, covers_seq, at) VALUES ('p', 'checkpoint', 12, 1),"
      "('p', 'checkpoint', 30, 2), ('other', 'checkpoint', 90, 3)");
  EXPECT_EQ(snapshot_for_push(*repo, "p", "checkpoint")->from_seq, 30);

  // An open page gives what is on screen, typing not yet flushed included.
  ASSERT_TRUE(repo->open_page("p"));
  ASSERT_TRUE(repo->edit_open_page("p", [&](Editor& e) { type(e, "!"); }));
  EXPECT_EQ(rich_text::plain_text(DocState::from_snapshot(*snapshot_for_push(*repo, "p", "compact")).refresh().title), "start!");
  ASSERT_TRUE(repo->close_page("p"));

  sql("UPDATE doc SET state = X'00010203' WHERE id = 'p'");
  repo->drop_doc_cache();
  EXPECT_EQ(snapshot_for_push(*repo, "p", "compact"), std::nullopt);
  sql("UPDATE doc SET deleted = 1 WHERE id = 'p'");
  EXPECT_EQ(snapshot_for_push(*repo, "p", "compact"), std::nullopt);
}

TEST_F(SyncStoreTest, ApplySnapshotFillsOnlyAnEmptyDocument) {
  EXPECT_EQ(apply_snapshot(*repo, "nope", Snapshot{}, 1).error().message, "doc nope desconocido");
  // "q" as the server knows it; locally only its row, as a document-list pull leaves it.
  make_page("q", "from the server");
  Snapshot remote = *snapshot_for_push(*repo, "q", "compact");
  sql("UPDATE doc SET state = NULL WHERE id = 'q'; DELETE FROM page WHERE id = 'q'");
  repo->drop_doc_cache();
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox");

  // A failing save leaves the counters and the cache alone.
  sql("CREATE TRIGGER deny BEFORE UPDATE OF state ON doc BEGIN SELECT RAISE(ABORT, 'denied'); END;");
  EXPECT_FALSE(apply_snapshot(*repo, "q", remote, 40));
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'q'"), 0);
  EXPECT_FALSE(repo->cached("q"));
  sql("DROP TRIGGER deny");

  ASSERT_TRUE(apply_snapshot(*repo, "q", remote, 40));
  EXPECT_EQ(count("SELECT applied_seq * 10000 + snap_seq * 10 + since_snap FROM doc WHERE id = 'q'"), 400400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), outbox);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'q'"), "from the server");
  EXPECT_TRUE(repo->cached("q"));

  // A document with a state, a deleted one and an open one are left as they are.
  struct Case {
    const char* name;
    const char* setup;
    bool open;
  };
  for (const Case& c : {Case{"has state", "", false}, Case{"deleted", "UPDATE doc SET state = NULL, deleted = 1 WHERE id = 'p'", false},
                        Case{"open", "UPDATE doc SET deleted = 0 WHERE id = 'p'", true}}) {
    SCOPED_TRACE(c.name);
    if (*c.setup) {
      sql(c.setup);
    }
    if (c.open) {
      ASSERT_TRUE(repo->open_page("p"));
    }
    const std::int64_t before = count("SELECT applied_seq FROM doc WHERE id = 'p'");
    EXPECT_TRUE(apply_snapshot(*repo, "p", remote, 70));
    EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'p'"), before);
    EXPECT_EQ(count("SELECT snap_seq FROM doc WHERE id = 'p'"), 0);
  }
}

// Snapshots installed together, more than a thread's share: each stored as
// a save of its state stores it, in one write with its sequences; documents
// that have a state, are deleted or open are left as they are; an unknown
// one stops the install there.
TEST_F(SyncStoreTest, SnapshotsInstalledTogetherAreStoredAsASaveOfTheirStateStoresIt) {
  std::vector<SnapshotInstall> installs;
  for (int i = 0; i < 10; ++i) {
    const std::string id = make_page("s" + std::to_string(i), "remota " + std::to_string(i));
    installs.push_back(SnapshotInstall{id, *snapshot_for_push(*repo, id, "compact"), 100 + i});
  }
  make_page("gone", "borrada");
  make_page("open", "abierta");
  ASSERT_TRUE(repo->open_page("open"));
  for (const char* id : {"p", "gone", "open"})
    installs.push_back(SnapshotInstall{id, installs.front().snapshot, 70});
  sql("UPDATE doc SET state = NULL WHERE id LIKE 's%' OR id IN ('gone', 'open');"
      "UPDATE doc SET deleted = 1 WHERE id = 'gone'; DELETE FROM page WHERE id LIKE 's%'");
  repo->drop_doc_cache();
  std::vector<std::string> expected;  // each state as a save of it stores it
  for (int i = 0; i < 10; ++i)
    expected.push_back(crypto::to_hex(crypto::deflate(
        crypto::as_bytes(DocState::from_snapshot(installs[static_cast<std::size_t>(i)].snapshot).snapshot_text()))));
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox");

  ASSERT_TRUE(apply_snapshots(*repo, installs, 4));
  for (int i = 0; i < 10; ++i) {
    const std::string where = " FROM doc WHERE id = 's" + std::to_string(i) + "'";
    SCOPED_TRACE(where);
    EXPECT_EQ(count("SELECT applied_seq * 10000 + snap_seq * 10 + since_snap" + where), (100 + i) * 10010);
    EXPECT_EQ(text("SELECT lower(hex(state))" + where), expected[static_cast<std::size_t>(i)]);
    EXPECT_EQ(text("SELECT title FROM page WHERE id = 's" + std::to_string(i) + "'"), "remota " + std::to_string(i));
    EXPECT_TRUE(repo->cached("s" + std::to_string(i)));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), outbox);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id IN ('p', 'gone', 'open') AND (snap_seq <> 0 OR applied_seq <> 0)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id IN ('gone', 'open') AND state IS NOT NULL"), 0);

  std::vector<SnapshotInstall> unknown;
  for (const char* id : {"s0", "nope", "s1"}) unknown.push_back(SnapshotInstall{id, installs.front().snapshot, 300});
  sql("UPDATE doc SET state = NULL WHERE id IN ('s0', 's1')");
  repo->drop_doc_cache();
  EXPECT_EQ(apply_snapshots(*repo, unknown, 4).error().message, "doc nope desconocido");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id IN ('s0', 's1') AND state IS NULL AND applied_seq < 300"), 2);
}

// A snapshot with the changes that came after it, advanced as one: the
// state holds both, written once, its sequences counting the changes since
// the snapshot; where the document has a state, the changes alone apply.
TEST_F(SyncStoreTest, SnapshotAndTheChangesAfterItAreWrittenOnce) {
  make_page("q", "remota");
  const Snapshot remote = *snapshot_for_push(*repo, "q", "compact");
  sql("UPDATE doc SET state = NULL WHERE id = 'q'; DELETE FROM page WHERE id = 'q'");
  repo->drop_doc_cache();
  sql("CREATE TABLE writes(n INTEGER); INSERT INTO writes VALUES (0);"
      "CREATE TRIGGER w AFTER UPDATE OF state ON doc BEGIN UPDATE writes SET n = n + 1; END;");
  const std::vector<PulledChange> after{pulled(0xab, 1, "a", 41), pulled(0xab, 2, "b", 45)};
  for (const char* id : {"q", "p"}) {
    SCOPED_TRACE(id);
    Snapshot snap = remote;
    std::vector<DocAdvance> docs{DocAdvance{id, &after, true, {}}};
    docs.front().snapshot = &snap;
    docs.front().covered_seq = 40;
    sql("UPDATE writes SET n = 0");
    ASSERT_TRUE(advance_docs(*repo, docs, 2));
    EXPECT_EQ(count("SELECT n FROM writes"), 1);
    const bool installed = std::string(id) == "q";
    EXPECT_EQ(count(std::string("SELECT applied_seq * 10000 + snap_seq * 10 + since_snap FROM doc WHERE id = '") + id +
                    "'"),
              installed ? 450402 : 450002);
    repo->drop_doc_cache();
    const DocState* s = repo->load_doc_state(id);
    ASSERT_TRUE(s);
    EXPECT_TRUE(meta_set(*s, "a") && meta_set(*s, "b"));
    EXPECT_EQ(text(std::string("SELECT title || ' ' || updated_by FROM page WHERE id = '") + id + "'"),
              installed ? "remota u-remote" : "start u-remote");
  }
}

// A page made whole in one change, as an import makes them, keeps its state
// and snippet deflated against that change while it waits in the outbox; once
// the server has accepted it, the page reads back the same from the store.
TEST_F(SyncStoreTest, PageMadeInOneChangeReadsBackTheSameOnceTheChangeIsAccepted) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += "palabra" + std::to_string(i * 7919 % 1009) + " ";
  PageRecord record;
  record.title = "Larga";
  record.blocks.push_back(BlockRecord("p", rich_text::from_text(body)));
  auto made = repo->create_page_from_record(store::ParentRef::space(repo->personal_space()), record, false);
  ASSERT_TRUE(made) << made.error().message;
  const std::string id = *made;
  const std::string where = " WHERE id = '" + id + "'";
  EXPECT_EQ(count("SELECT state_base = (SELECT MIN(id) FROM outbox WHERE doc_id = '" + id + "') FROM doc" + where), 1);
  EXPECT_EQ(count("SELECT snippet_base IS NOT NULL FROM page" + where), 1);
  auto stored = [&] {
    repo->drop_doc_cache();
    auto loaded = repo->load_doc(id);
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no state" : loaded.error().message);
    const store::PageRow* row = repo->page_index().row(id);
    const std::string snippet = row ? store::page_snippet(db(), *row).value_or("(none)") : "(no row)";
    return std::pair{loaded && *loaded ? (*loaded)->snapshot_text() : std::string(), snippet};
  };
  const auto before = stored();
  EXPECT_NE(before.second.find(body.substr(0, 1000)), std::string::npos);

  ASSERT_TRUE(rows::ack_outbox(*repo, {{count("SELECT MIN(id) FROM outbox WHERE doc_id = '" + id + "'"), 7}}));
  EXPECT_EQ(count("SELECT state_base IS NULL FROM doc" + where), 1);
  EXPECT_EQ(count("SELECT snippet_base IS NULL FROM page" + where), 1);
  EXPECT_EQ(stored(), before);
}

TEST_F(SyncStoreTest, RemoveSpaceLeavesNothingOfIt) {
  ASSERT_TRUE(repo->ensure_space("s2", "team", std::string("Team"), std::nullopt, "editor"));
  make_page("t1", "one", "s2");
  make_page("t2", "two", "s2");
  sql("UPDATE doc SET key_ver = 3 WHERE space_id = 's2'");  // known to the server
  sql("INSERT INTO tag(id, space_id, name) VALUES ('g1', 's2', 'x'), ('g2', '" + repo->personal_space() + "', 'y');"
      "INSERT INTO member(space_id, user_id, role, sign_pub) VALUES ('s2', 'u1', 'owner', 'k'), ('s9', 'u1', 'owner', 'k')");
  repo->take_changes();

  ASSERT_TRUE(remove_space(*repo, "s2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE space_id = 's2'"), 0);  // no tombstones either
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE id IN ('t1', 't2')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = 's2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM member"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'p'"), 1);
  const auto changes = repo->take_changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), RepoChange::tree()), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), RepoChange::team()), changes.end());

  // The first failure is returned; what was removed before it stays removed.
  ASSERT_TRUE(repo->ensure_space("s3", "team", std::string("Other"), std::nullopt, "editor"));
  make_page("t3", "three", "s3");
  sql("CREATE TRIGGER deny BEFORE DELETE ON space BEGIN SELECT RAISE(ABORT, 'denied'); END;");
  EXPECT_FALSE(remove_space(*repo, "s3"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE space_id = 's3'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = 's3'"), 1);
}

TEST_F(SyncStoreTest, InviteSecretOpensOnlyWithItsKeyAndRow) {
  const crypto::Key32 key(crypto::Bytes(32, 7));
  const crypto::Bytes secret(32, 0x5a);
  store::InviteRow row{"i1", "s1", std::nullopt, "editor", "u1", 1, 2, 1, 0, std::nullopt, std::nullopt};
  ASSERT_TRUE(store::store_invite(db(), row, crypto::seal_local(key, secret, store::invite_label("i1"))));
  row.id = "i2";  // a copy of i1's sealed value under another id
  ASSERT_TRUE(store::store_invite(db(), row, crypto::seal_local(key, secret, store::invite_label("i1"))));

  EXPECT_EQ(load_invite_secret(*repo, "i1"), std::nullopt);  // no local key
  repo->set_local_key(key);
  EXPECT_EQ(load_invite_secret(*repo, "i1"), crypto::SecretBytes(crypto::ByteView(secret)));
  EXPECT_EQ(load_invite_secret(*repo, "i2"), std::nullopt);
  EXPECT_EQ(load_invite_secret(*repo, "never"), std::nullopt);
  sql("UPDATE key_store SET sealed = 'text' WHERE ref = 'i1'");
  EXPECT_EQ(load_invite_secret(*repo, "i1"), std::nullopt);
  repo->set_local_key(crypto::Key32(crypto::Bytes(32, 8)));
  ASSERT_TRUE(store::store_invite(db(), row, crypto::seal_local(key, secret, store::invite_label("i2"))));
  EXPECT_EQ(load_invite_secret(*repo, "i2"), std::nullopt);  // sealed under the former local key
}

}  // namespace syncstore_test
}  // namespace plumwick::repo::testing
