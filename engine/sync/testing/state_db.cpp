/*
 * Keeps the test server's state in one SQLite connection and turns SQLite's status codes into
 * Result errors. `exec`, `rows` and `row` pass their SQL through `Impl::run`, which binds the
 * arguments, steps the statement and copies the columns into DbValues. `open` sets the connection
 * up before handing it out. Counts and ids from `changes` and `last_insert_id` belong to the
 * connection, so read them before running another write.
 */
#include "engine/sync/testing/state_db.h"

#include <sqlite3.h>

namespace plumwick::sync_test {

struct StateDb::Impl {
  sqlite3* db = nullptr;
  ~Impl() {
    if (db) sqlite3_close_v2(db);
  }
  Error fault() const { return Error(std::string("state database: ") + sqlite3_errmsg(db)); }

  // Without arguments or wanted rows, the text goes to sqlite3_exec, which runs a whole script.
  // Otherwise one statement is prepared, and SQL after its semicolon is not run.
  Result<std::vector<DbRow>> run(std::string_view sql, const std::vector<DbValue>& args, bool collect) {
    if (args.empty() && !collect) {
      // sqlite3_exec needs a terminating zero, which a string_view does not promise.
      const std::string text(sql);
      if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(fault());
      return std::vector<DbRow>{};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
      return std::unexpected(fault());
    for (std::size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers parameters from 1: args[0] binds to ?1.
      const int n = static_cast<int>(i + 1);
      if (const auto* v = std::get_if<std::int64_t>(&args[i])) sqlite3_bind_int64(st, n, *v);
      else if (const auto* s = std::get_if<std::string>(&args[i]))
        sqlite3_bind_text(st, n, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(st, n);
    }
    std::vector<DbRow> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      DbRow r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: r.emplace_back(nullptr); break;
          case SQLITE_INTEGER: r.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
          // Text, blobs and reals become strings, so 1.5 arrives as "1.5".
          default: {
            // A zero-length blob yields a null pointer. The byte count keeps embedded zeros.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(st, c));
            r.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
          }
        }
      }
      out.push_back(std::move(r));
    }
    const bool ok = rc == SQLITE_DONE;
    // Take the message before sqlite3_finalize, which can replace the connection's error state.
    Error e = ok ? Error() : fault();
    sqlite3_finalize(st);
    if (!ok) return std::unexpected(std::move(e));
    return out;
  }
};

StateDb::StateDb(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StateDb::~StateDb() = default;

Result<std::unique_ptr<StateDb>> StateDb::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  // SQLite would treat an empty name as a temporary on-disk database.
  const std::string name = path.empty() ? ":memory:" : path;
  if (sqlite3_open_v2(name.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return std::unexpected(impl->fault());
  std::unique_ptr<StateDb> db(new StateDb(std::move(impl)));
  // foreign_keys is a per-connection setting, so it has to be set at each open.
  PW_TRY(db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
  return db;
}

Result<void> StateDb::exec(std::string_view sql, const std::vector<DbValue>& args) {
  PW_TRY(impl_->run(sql, args, false));
  return {};
}

Result<std::vector<DbRow>> StateDb::rows(std::string_view sql, const std::vector<DbValue>& args) {
  return impl_->run(sql, args, true);
}

Result<std::optional<DbRow>> StateDb::row(std::string_view sql, const std::vector<DbValue>& args) {
  // Reads the full result before keeping its first row.
  auto r = PW_TRY(impl_->run(sql, args, true));
  if (r.empty()) return std::optional<DbRow>{};
  return std::optional<DbRow>(std::move(r.front()));
}

std::int64_t StateDb::changes() const { return sqlite3_changes64(impl_->db); }
std::int64_t StateDb::last_insert_id() const { return sqlite3_last_insert_rowid(impl_->db); }

const std::string& text_of(const DbValue& v) {
  // Static, so the returned reference stays valid when `v` holds no string. Otherwise it points
  // into `v` and lives no longer than that.
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : empty;
}
std::int64_t int_of(const DbValue& v) {
  const auto* i = std::get_if<std::int64_t>(&v);
  return i ? *i : 0;
}
bool is_null(const DbValue& v) { return std::holds_alternative<std::nullptr_t>(v); }

}  // namespace plumwick::sync_test
