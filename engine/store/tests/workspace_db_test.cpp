#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/store/packed.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace workspace_db_test {

using testing::StoreTest;

std::vector<std::string> columns(Db& db, std::string_view table) {
  std::vector<std::string> out;
  auto q = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(q && q->bind(1, table));
  while (*q->step()) out.push_back(q->row().text(0));
  return out;
}

std::set<std::string> schema_names(Db& db) {
  std::set<std::string> out;
  auto q = db.prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'page_fts_%'");
  while (*q->step()) out.insert(q->row().text(0));
  return out;
}

// A file laid out by the previous generation: schema 4, version 4.
void make_v4_file(const std::filesystem::path& path) {
  auto db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(kSchema4));
  ASSERT_TRUE(db->exec("PRAGMA user_version = 4"));
  ASSERT_TRUE(db->exec("INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at) "
                       "VALUES ('s', 'd', 1, 1, 0, X'7b7d', X'', 5)"));
}

TEST_F(StoreTest, NewFileGetsTheWholeSchemaAtTheCurrentVersion) {
  EXPECT_EQ(*user_version(db()), kSchemaVersion);
  std::set<std::string> expected = {
      "doc_share", "shared_doc", "team_invite", "account", "key_store", "space", "doc", "outbox", "page",
      "page_link", "page_tag", "tag", "favorite", "attachment", "checkpoint", "member", "db_value", "db_prop",
      "legacy_base", "kv", "doc_share_user", "team_invite_space", "page_tree", "page_updated", "page_link_dst",
      "db_value_q", "db_value_item", "page_db", "page_fts", "outbox_doc", "outbox_pending", "outbox_dictionary_kept",
      "doc_space", "checkpoint_doc", "page_reminder",
      "kv_visited"};
  EXPECT_EQ(schema_names(db()), expected);
  // The rows still to send are counted from their index, not from the rows.
  auto plan = db().prepare("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM outbox WHERE rejected IS NULL");
  ASSERT_TRUE(plan && *plan->step());
  EXPECT_NE(plan->row().text(3).find("outbox_pending"), std::string::npos);
  // So are the pages with an open reminder.
  auto reminders = db().prepare(
      "EXPLAIN QUERY PLAN SELECT id FROM page WHERE reminder_at IS NOT NULL AND reminder_done = 0");
  ASSERT_TRUE(reminders && *reminders->step());
  EXPECT_NE(reminders->row().text(3).find("page_reminder"), std::string::npos);
  auto cols = columns(db(), "outbox");
  ASSERT_EQ(cols.size(), 13u);
  EXPECT_EQ(cols[11], "actor");
  EXPECT_EQ(cols.back(), "deflated");
  EXPECT_EQ(count("PRAGMA page_size"), 16384);
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(count("PRAGMA temp_store"), 2);   // MEMORY
  EXPECT_EQ(count("PRAGMA foreign_keys"), 0);
  // The full-text table takes rows addressed by docid.
  sql("INSERT INTO page_fts(docid, page_id, content) VALUES (7, 'p', 'hola mundo')");
  EXPECT_EQ(count("SELECT docid FROM page_fts WHERE page_fts MATCH 'mundo'"), 7);
  // Its segments are merged a little after each write, not a level at once.
  EXPECT_EQ(count("SELECT value FROM page_fts_stat WHERE id = 2"), 8);
}

// Texts packed ahead on other threads are stored as the full-text table
// would pack them itself; a text not among them, even one of the same
// length, is packed as ever. A single text packed ahead is asked before
// the texts of the scope around it.
TEST_F(StoreTest, FullTextContentPackedAheadIsStoredAsItWouldBePackedHere) {
  std::string a;
  for (int i = 0; a.size() < 2000; ++i) a += "palabra" + std::to_string(i % 89) + " ";
  std::string twin = a;
  twin[0] = 'q';
  ASSERT_TRUE(db().run("INSERT INTO page_fts(docid, page_id, content) VALUES (1, 'p1', ?1)", a));
  {
    const PackedTexts ahead{{a, packed_text(a)}};
    const PackedAhead scope(ahead);
    ASSERT_TRUE(db().run("INSERT INTO page_fts(docid, page_id, content) VALUES (2, 'p2', ?1), (3, 'p3', ?2)", a,
                         twin));
  }
  EXPECT_EQ(text("SELECT hex(c1content) FROM page_fts_content WHERE docid = 2"),
            text("SELECT hex(c1content) FROM page_fts_content WHERE docid = 1"));
  EXPECT_EQ(text("SELECT group_concat(typeof(c1content)) FROM page_fts_content WHERE docid >= 2"), "blob,blob");
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE docid = 2"), a);
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE docid = 3"), twin);
  EXPECT_EQ(count("SELECT count(*) FROM page_fts WHERE page_fts MATCH 'palabra88'"), 3);

  // One text packed ahead, as a held entry carries it, asked first.
  {
    const std::optional<Bytes> packed = packed_text(a);
    const PackedTexts other{{a, packed_text(twin)}};
    const PackedAhead outer(other);
    const PackedAhead one(a, packed);
    ASSERT_TRUE(db().run("INSERT INTO page_fts(docid, page_id, content) VALUES (4, 'p4', ?1), (5, 'p5', ?2)", a,
                         twin));
  }
  EXPECT_EQ(text("SELECT hex(c1content) FROM page_fts_content WHERE docid = 4"),
            text("SELECT hex(c1content) FROM page_fts_content WHERE docid = 1"));
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE docid = 4"), a);
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE docid = 5"), twin);
}

TEST(WorkspaceOpen, Version4FileGainsTheActorColumnOnce) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("workspace.db");
  make_v4_file(path);
  {
    auto db = open_workspace_store(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(*user_version(*db), kSchemaVersion);
    EXPECT_EQ(columns(*db, "outbox")[11], "actor");
    auto q = db->prepare("SELECT actor IS NULL, data FROM outbox");
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->row().integer(0), 1);
  }
  auto again = open_workspace_store(path);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(columns(*again, "outbox").size(), 13u);
  EXPECT_EQ(query_int(*again, "SELECT value FROM page_fts_stat WHERE id = 2"), 8);
}

// A version-5 file, whose visits index held the time alone, gets the index
// that holds key and value too; its visits read in the same order as before.
TEST(WorkspaceOpen, Version5FileGetsTheVisitsIndexThatHoldsItsRows) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("workspace.db");
  {
    auto db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(kSchema4));
    ASSERT_TRUE(db->exec(migrations()[0].statement));
    ASSERT_TRUE(db->exec("CREATE INDEX kv_visited ON kv(CAST(value AS INTEGER))"
                         " WHERE key >= 'visited:' AND key < 'visited;'"));
    ASSERT_TRUE(db->exec("INSERT INTO kv(key, value) VALUES ('visited:b', '20'), ('visited:a', '20'), "
                         "('visited:c', '9'), ('visited:d', '100'), ('other', '1000'); PRAGMA user_version = 5"));
  }
  auto db = open_workspace_store(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(*user_version(*db), kSchemaVersion);
  auto q = db->prepare("SELECT sql FROM sqlite_master WHERE name = 'kv_visited'");
  ASSERT_TRUE(q && *q->step());
  EXPECT_NE(q->row().text(0).find("DESC, key, value)"), std::string::npos) << q->row().text(0);
  std::vector<std::string> seen;
  each_recent_visit(*db, [&](std::string_view id, std::string_view at) {
    seen.push_back(std::string(id) + "@" + std::string(at));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"d@100", "a@20", "b@20", "c@9"}));
}

// A version-6 file keeps its pages of 4 KiB; its full-text rows are rebuilt
// with their content deflated and match, read and delete as before; its
// outbox rows stay plain and read as they were.
TEST(WorkspaceOpen, Version6FileKeepsItsSearchAndOutboxRows) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("workspace.db");
  std::string long_text;
  for (int i = 0; long_text.size() < 3000; ++i) long_text += "palabra" + std::to_string(i % 97) + " ";
  long_text += "final";
  {
    auto db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("PRAGMA page_size = 4096"));
    ASSERT_TRUE(db->exec(kSchema4));
    for (const Migration& m : migrations()) {
      if (m.version <= 6) {
        ASSERT_TRUE(db->exec(m.statement));
      }
    }
    ASSERT_TRUE(db->exec("PRAGMA user_version = 6"));
    ASSERT_TRUE(db->run("INSERT INTO page_fts(docid, page_id, content) VALUES (3, 'p3', ?1), (4, 'p4', 'hola mundo')",
                        long_text));
    ASSERT_TRUE(db->exec("INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) "
                         "VALUES ('s', 'd', 1, 1, 0, X'7b7d', X'', 5, '00000000000000aa')"));
  }
  auto opened = open_workspace_store(path);
  ASSERT_TRUE(opened) << opened.error().message;
  Db& db = *opened;
  EXPECT_EQ(*user_version(db), kSchemaVersion);
  EXPECT_EQ(query_int(db, "PRAGMA page_size"), 4096);
  auto docids = [&](std::string_view expr) {
    std::vector<std::int64_t> out;
    auto q = db.prepare("SELECT docid FROM page_fts WHERE page_fts MATCH ?1 ORDER BY docid");
    EXPECT_TRUE(q && q->bind(1, expr));
    while (*q->step()) out.push_back(q->row().integer(0));
    return out;
  };
  EXPECT_EQ(docids("final"), std::vector<std::int64_t>{3});
  EXPECT_EQ(docids("\"palabra5 palabra6\""), std::vector<std::int64_t>{3});
  EXPECT_EQ(docids("mundo"), std::vector<std::int64_t>{4});
  EXPECT_EQ(query_text(db, "SELECT content FROM page_fts WHERE docid = 3"), long_text);
  EXPECT_EQ(query_text(db, "SELECT page_id FROM page_fts WHERE docid = 3"), "p3");
  // The long content is kept deflated, the short one as it is.
  EXPECT_EQ(query_text(db, "SELECT group_concat(t) FROM (SELECT typeof(c1content) AS t FROM page_fts_content ORDER BY docid)"),
            "blob,text");
  EXPECT_LT(query_int(db, "SELECT length(c1content) FROM page_fts_content WHERE docid = 3"), 1000);
  // A deleted row's words are gone from the index.
  ASSERT_TRUE(db.exec("DELETE FROM page_fts WHERE docid = 3"));
  EXPECT_TRUE(docids("final").empty());
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM outbox WHERE deflated = 0"), 1);
  auto batch = pending_outbox(db, 10);
  ASSERT_EQ(batch.rows.size(), 1u);
  EXPECT_EQ(batch.rows[0].data, "{}");
}

TEST(WorkspaceOpen, NewerFileIsUsedUnchanged) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("workspace.db");
  {
    auto db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db->exec("CREATE TABLE future(x); PRAGMA user_version = 8"));
  }
  auto db = open_workspace_store(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(*user_version(*db), 8);
  EXPECT_EQ(schema_names(*db), std::set<std::string>{"future"});
}

TEST(WorkspaceOpen, FailedMigrationLeavesTheFileAsItWas) {
  plumwick::testing::TempDir dir;
  // Version 4 but the column already exists: the migration fails.
  auto path = dir.file("workspace.db");
  make_v4_file(path);
  {
    auto db = Db::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db->exec("ALTER TABLE outbox ADD COLUMN actor TEXT"));
  }
  EXPECT_FALSE(open_workspace_store(path));
  auto db = Db::open(path, SQLITE_OPEN_READWRITE);
  EXPECT_EQ(*user_version(*db), 4);

  // Version 0 with a table already there: the script fails part-way and no
  // table it created before the failure remains.
  auto path0 = dir.file("zero.db");
  {
    auto db0 = Db::open(path0, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db0->exec("CREATE TABLE page(x)"));
  }
  EXPECT_FALSE(open_workspace_store(path0));
  auto db0 = Db::open(path0, SQLITE_OPEN_READWRITE);
  EXPECT_EQ(*user_version(*db0), 0);
  EXPECT_EQ(schema_names(*db0), std::set<std::string>{"page"});
  // And the next open tries again with the same result, not a half schema.
  EXPECT_FALSE(open_workspace_store(path0));
}

TEST(WorkspaceOpen, UnopenablePathCarriesTheFileName) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("missing") / "workspace.db";
  auto db = open_workspace_store(path);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message.starts_with("abrir " + path.string() + ": ")) << db.error().message;
}

// A write committed through savepoint "w" survives the process being killed
// before it closes the connection.
TEST(WorkspaceOpen, CommittedWriteSurvivesAKilledProcess) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("workspace.db");
  ASSERT_TRUE(open_workspace_store(path));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = open_workspace_store(path);
    bool ok = db && in_savepoint(*db, [&] { return db->run("INSERT INTO kv(key, value) VALUES ('k', 'v')"); });
    // Uncommitted work in a second savepoint must vanish with the process.
    if (ok) (void)db->exec("SAVEPOINT w; INSERT INTO kv(key, value) VALUES ('lost', 'x')");
    ::kill(::getpid(), SIGKILL);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto db = open_workspace_store(path);
  ASSERT_TRUE(db);
  auto q = db->prepare("SELECT group_concat(key) FROM kv");
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->row().opt_text(0), std::optional<std::string>("k"));
}

}  // namespace workspace_db_test
}  // namespace plumwick::store
