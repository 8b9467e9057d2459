/*
 * Wraps the SQLite C calls so that statements, connections and savepoints are ended by destructors
 * and failures come back as `Error` values. A `Db` hands out a `Query`, either compiled for one
 * use or borrowed from its cache; the `Query` is bound, stepped and read through a `Row`, and on
 * destruction finalizes its statement or gives it back. Each `Query` keeps pointers to its `Db`
 * and cache slot, so it must be gone before that `Db` is moved or closed. A `Savepoint` is built
 * on the same `Db` calls and treats a null `db_` as already ended.
 */
#include "engine/store/sqlite.h"

#include <sqlite3.h>

namespace plumwick::store {

// Held through a `unique_ptr` in the cache, so a slot keeps its address when the map grows and the
// pointer in a borrowing `Query` stays valid.
struct Query::CacheSlot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

namespace {

// The connection's message describes its latest failed call, so this has to run before another
// call on the connection. The text is copied out; with no connection, the general text for `rc` is
// used.
Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
}

}  // namespace

// ---- Row ----

int Row::type(int col) const { return sqlite3_column_type(stmt_, col); }

bool Row::is_null(int col) const { return type(col) == SQLITE_NULL; }

std::string Row::text(int col) { return std::string(text_view(col)); }

// A column is fetched from the statement once; its type and contents are then
// read from the value, which saves the statement's checks on every call.
std::string_view Row::text_view(int col) {
  sqlite3_value* v = sqlite3_column_value(stmt_, col);
  if (sqlite3_value_type(v) != SQLITE_TEXT) {
    ok_ = false;
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  // The length is asked for after the text, so it counts the UTF-8 bytes just fetched. Using it
  // rather than a terminator keeps text with embedded zero bytes whole.
  int n = sqlite3_value_bytes(v);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::int64_t Row::integer(int col) {
  sqlite3_value* v = sqlite3_column_value(stmt_, col);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) {
    ok_ = false;
    return 0;
  }
  return sqlite3_value_int64(v);
}

double Row::real(int col) {
  int t = type(col);
  // Integers are accepted as well, so a stored 3 reads as 3.0 and leaves `ok()` true.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
    ok_ = false;
    return 0;
  }
  return sqlite3_column_double(stmt_, col);
}

Bytes Row::blob(int col) {
  if (type(col) != SQLITE_BLOB) {
    ok_ = false;
    return {};
  }
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for a zero-length blob; that is a valid empty value, and `ok()`
  // stays true.
  return p ? Bytes(p, p + n) : Bytes();
}

// NULL gives none and counts as a good read. Another wrong type gives an empty string, not none,
// so only `ok()` tells it from real empty text.
std::optional<std::string> Row::opt_text(int col) {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Row::opt_integer(int col) {
  sqlite3_value* v = sqlite3_column_value(stmt_, col);
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return sqlite3_value_int64(v);
    default: ok_ = false; return 0;
  }
}

std::optional<Bytes> Row::opt_blob(int col) {
  if (is_null(col)) return std::nullopt;
  return blob(col);
}

// ---- Query ----

Query::Query(Query&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)) {}

Query& Query::operator=(Query&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

Query::~Query() { release(); }

// A moved-from `Query` has no statement and returns at once. A borrowed statement is reset and its
// bindings cleared before the slot is marked free, so the next borrower starts with a statement at
// rest and no old values.
void Query::release() {
  if (!stmt_) return;
  if (slot_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  slot_ = nullptr;
}

Result<void> Query::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not
  // outlive the bind.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc));
  return {};
}

Result<void> Query::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc));
  return {};
}

Result<void> Query::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc));
  return {};
}

Result<void> Query::bind(int index, Blob blob) {
  // A zero-length blob is bound as X'' rather than NULL.
  static const std::uint8_t empty = 0;
  const void* data = blob.bytes.empty() ? &empty : blob.bytes.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc));
  return {};
}

Result<void> Query::bind(int index, Null) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc));
  return {};
}

Result<bool> Query::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_->handle(), rc));
}

Result<void> Query::run() {
  // Any rows are stepped over and dropped; an error leaves through `PW_TRY`.
  while (PW_TRY(step())) {
  }
  return {};
}

// ---- Db ----

Db::Db(sqlite3* db) : db_(db) {}

Result<Db> Db::open(const std::filesystem::path& path, int flags) {
  // SQLite's count of the memory it holds takes a lock of the whole process
  // around each of its allocations and frees, and nothing here reads the
  // count. It is set off before the library starts, with the first
  // connection; once the library runs, the call is refused and changes
  // nothing.
  [[maybe_unused]] static const int no_memory_count = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // error is built first because closing destroys that message.
    Error e = sqlite_error(raw, rc);
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(raw, 1);
  return Db(raw);
}

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  // Cached statements are finalized here because their slots do not do it themselves. A moved-from
  // `Db` has a null handle, which is not closed again.
  for (auto& [sql, slot] : cache_) sqlite3_finalize(slot->stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Error Db::last_error() const { return sqlite_error(db_, sqlite3_errcode(db_)); }

Result<void> Db::exec(std::string_view sql) {
  // `sqlite3_exec` needs a terminated string, which a `string_view` does not promise. Statements
  // run in order and stop at the first failure; those before it are not undone here.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error e(msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<Query> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  // SQLite reports success with no statement for text that is empty or only a comment; this makes
  // it an error, so a `Query` starts with a real statement.
  if (!stmt) return std::unexpected(Error("sentencia vacía"));
  return Query(this, stmt, nullptr);
}

// Entries stay until the connection closes, one for each distinct text, so varying values belong
// in parameters and not in the SQL.
Result<Query> Db::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    if (!stmt) return std::unexpected(Error("sentencia vacía"));
    auto slot = std::make_unique<Query::CacheSlot>();
    slot->stmt = stmt;
    it = cache_.emplace(std::string(sql), std::move(slot)).first;
  }
  Query::CacheSlot* slot = it->second.get();
  // For instance, code stepping through a cached query may run the same SQL again inside its loop.
  // Sharing the statement would reset the outer loop's position, so the inner call gets its own,
  // finalized after use.
  if (slot->in_use) return prepare(sql);
  slot->in_use = true;
  return Query(this, slot->stmt, slot);
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Savepoint ----

Result<Savepoint> Savepoint::begin(Db& db) {
  // Has to be read before SAVEPOINT runs, because that statement itself opens a transaction when
  // none is open. Nested savepoints share the name "w", which SQLite resolves to the innermost, so
  // they must end in reverse order of opening.
  bool outermost = !db.in_transaction();
  PW_TRY(db.run("SAVEPOINT w"));
  return Savepoint(db, outermost);
}

Result<void> Savepoint::release() {
  if (!db_) return {};
  auto r = db_->run("RELEASE w");
  if (!r) {
    // A failed release (for instance a commit that could not take the write
    // lock) would leave the savepoint open and swallow later writes.
    rollback();
    return r;
  }
  // Clearing the pointer marks the savepoint as ended, so the destructor does not roll back and a
  // second `release` does nothing.
  db_ = nullptr;
  return {};
}

Result<void> Savepoint::undo() {
  if (!db_) return err("punto de guardado ya cerrado");
  return db_->run("ROLLBACK TO w");
}

void Savepoint::rollback() {
  if (!db_) return;
  auto r = db_->exec("ROLLBACK TO w; RELEASE w");
  // The whole transaction is dropped only for the outermost savepoint; from a nested one, ROLLBACK
  // would also discard the writes of the code around it.
  if (!r && outermost_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

}  // namespace plumwick::store
