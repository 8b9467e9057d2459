#include "engine/store/workspace_db.h"

#include <sqlite3.h>

#include "engine/store/packed.h"

#include <string>

namespace plumwick::store {

namespace {

constexpr Migration kMigrations[] = {
    {5, "ALTER TABLE outbox ADD COLUMN actor TEXT;"},
    // The most recent visits, newest first with equal times in key order, read
    // from the index alone: it holds the key and the value beside the time.
    {6,
     "DROP INDEX IF EXISTS kv_visited;"
     "CREATE INDEX kv_visited ON kv(CAST(value AS INTEGER) DESC, key, value)"
     " WHERE key >= 'visited:' AND key < 'visited;';"},
    // Long texts kept deflated: an outbox row's data when its `deflated` is
    // 1, a page's snippet after its head, and the full-text table's content
    // (the same tokens, so the same matches, rebuilt once from the old
    // table). Rows already written keep their data and snippets as they are.
    {7,
     "ALTER TABLE outbox ADD COLUMN deflated INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE page ADD COLUMN snippet_rest;"
     "CREATE VIRTUAL TABLE page_fts_packed USING fts4(page_id, content, tokenize=simple, notindexed=page_id,"
     " compress=pw_pack, uncompress=pw_unpack);"
     "INSERT INTO page_fts_packed(docid, page_id, content) SELECT docid, page_id, content FROM page_fts;"
     "DROP TABLE page_fts;"
     "ALTER TABLE page_fts_packed RENAME TO page_fts;"},
    // A stored state and a snippet's rest deflated against a queued change of
    // their document name that outbox row; those already written are deflated
    // by themselves. The row cannot be deleted while a text still names it:
    // that text would no longer inflate, so a delete that skipped
    // `release_change_dictionary` fails instead of losing the page.
    {8,
     "ALTER TABLE doc ADD COLUMN state_base INTEGER; ALTER TABLE page ADD COLUMN snippet_base INTEGER;"
     "CREATE TRIGGER outbox_dictionary_kept BEFORE DELETE ON outbox"
     " WHEN EXISTS (SELECT 1 FROM doc WHERE id = OLD.doc_id AND state_base = OLD.id)"
     " OR EXISTS (SELECT 1 FROM page WHERE id = OLD.doc_id AND snippet_base = OLD.id)"
     " BEGIN SELECT RAISE(ABORT, 'un texto guardado se comprimió contra este cambio'); END;"},
};

// Indexes for lookups the store makes by document and by space. They are
// not part of the frozen script and change no table, so they are created on
// every open of a file at the current version without touching the version
// number.
constexpr std::string_view kLookupIndexes =
    "CREATE INDEX IF NOT EXISTS outbox_doc ON outbox(doc_id);"
    // The rows still to send, counted and read without scanning their texts.
    "CREATE INDEX IF NOT EXISTS outbox_pending ON outbox(id) WHERE rejected IS NULL;"
    "CREATE INDEX IF NOT EXISTS doc_space ON doc(space_id);"
    // The pages with an open reminder, read whole without the other rows.
    "CREATE INDEX IF NOT EXISTS page_reminder ON page(reminder_at) WHERE reminder_at IS NOT NULL AND "
    "reminder_done = 0;"
    "CREATE INDEX IF NOT EXISTS checkpoint_doc ON checkpoint(doc_id, kind, at);";

// The full-text index merges its segments a little at a time after each
// write that adds to it (its incremental merge), instead of a whole level at
// once in the commit that fills the level: in a large workspace that one
// commit rewrites most of the index and holds the file for seconds. SQLite
// keeps the setting in the table, so it is written once.
constexpr std::string_view kFullTextMerging =
    "INSERT INTO page_fts(page_fts) SELECT 'automerge=8' "
    "WHERE NOT EXISTS (SELECT 1 FROM page_fts_stat WHERE id = 2 AND value = 8)";

Error with_context(const std::string& context, const Error& e) {
  return Error(e.code, context + ": " + e.message);
}

Result<void> migrate(Db& db, std::int64_t from) {
  PW_TRY(db.exec("BEGIN DEFERRED"));
  auto body = [&]() -> Result<void> {
    if (from == 0) PW_TRY(db.exec(kSchema4));
    for (const Migration& m : kMigrations) {
      if (from == 0 || m.version > from) PW_TRY(db.exec(m.statement));
    }
    PW_TRY(db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)));
    return db.exec("COMMIT");
  };
  auto result = body();
  if (!result) (void)db.exec("ROLLBACK");  // the migration's own error is the one reported
  return result;
}

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

Result<std::int64_t> user_version(Db& db) {
  Query q = PW_TRY(db.prepare("PRAGMA user_version"));
  if (!PW_TRY(q.step())) return err("PRAGMA user_version sin fila");
  Row r = q.row();
  std::int64_t v = r.integer(0);
  if (!r.ok()) return err("PRAGMA user_version no es un entero");
  return v;
}

Result<Db> open_workspace_store(const std::filesystem::path& path) {
  auto opened = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::unexpected(with_context("abrir " + path.string(), opened.error()));
  Db db = std::move(*opened);
  PW_TRY(register_packing(db));

  // A new file takes pages of 16 KiB rather than 4: rows of a page's size
  // (a page row with its snippet, a stored state), just over half of a 4 KiB
  // page, would each leave the rest of their page empty. A file that has
  // pages already keeps their size.
  PW_TRY(db.exec("PRAGMA page_size = 16384"));
  // Where the write-ahead log is not available the file keeps its rollback
  // journal and works as well, with less concurrency.
  (void)db.exec("PRAGMA journal_mode = WAL");
  PW_TRY(db.exec("PRAGMA synchronous = NORMAL"));
  PW_TRY(db.exec("PRAGMA foreign_keys = OFF"));
  PW_TRY(db.exec("PRAGMA temp_store = MEMORY"));
  // Up to 32 MiB of pages kept in memory (the default is 2 MiB): a search
  // reads the page rows of every full-text match. Speed only, like the
  // lookup indexes below.
  (void)db.exec("PRAGMA cache_size = -32768");
  if (int rc = sqlite3_busy_timeout(db.handle(), 10000); rc != SQLITE_OK) return std::unexpected(db.last_error());

  std::int64_t v = PW_TRY(user_version(db));
  if (v < kSchemaVersion) PW_TRY(migrate(db, v));
  if (v <= kSchemaVersion) {
    // Lookup speed only: a failure here leaves the file as usable as before.
    (void)db.exec(kLookupIndexes);
    (void)db.exec(kFullTextMerging);
  }
  return db;
}

}  // namespace plumwick::store
