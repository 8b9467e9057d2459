// A thin RAII layer over SQLite for the workspace database.
//
// `Db` owns one connection and a cache of prepared statements keyed by their
// SQL text; `Query` is one prepared statement in use (a cached one is reset
// and its bindings cleared when the `Query` goes away, so no statement stays
// open and pins the write-ahead log). Values only ever reach SQL as bound
// parameters. `Row` reads columns with a strict type check: SQLite would
// coerce a value of another type silently, so a wrong type marks the row as
// unreadable instead. `Savepoint` wraps "SAVEPOINT w" / "RELEASE w" and rolls
// back with "ROLLBACK TO w; RELEASE w" unless released.
//
// Threads: nothing here locks (connections are opened without SQLite's own
// mutex). A `Db`, its statements and their rows may move between threads but
// are used by one thread at a time; the owner serialises them (a repository's
// connection behind the repository's lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plumwick::store {

using Bytes = std::vector<std::uint8_t>;

// A value bound as SQL NULL.
struct Null {};

// Bytes bound as a BLOB (a plain string binds as TEXT).
struct Blob {
  std::span<const std::uint8_t> bytes;
};
inline Blob as_blob(std::string_view text) {
  return Blob{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
}
inline Blob as_blob(const Bytes& bytes) { return Blob{{bytes.data(), bytes.size()}}; }

class Db;

// Column reader for the current row of a stepping query. Each accessor checks
// the column's storage class; a mismatch sets `ok()` to false and returns an
// empty value, so callers read every column and test once.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::string text(int col);
  // The text without a copy: valid until the query steps again or is reset.
  std::string_view text_view(int col);
  std::int64_t integer(int col);
  double real(int col);
  Bytes blob(int col);
  std::optional<std::string> opt_text(int col);
  std::optional<std::int64_t> opt_integer(int col);
  std::optional<Bytes> opt_blob(int col);
  bool is_null(int col) const;

  bool ok() const { return ok_; }

 private:
  int type(int col) const;
  sqlite3_stmt* stmt_;
  bool ok_ = true;
};

class Query {
 public:
  Query(Query&& other) noexcept;
  Query& operator=(Query&& other) noexcept;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  // Binding (1-based indexes, as SQL's ?1, ?2...).
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, Blob blob);
  Result<void> bind(int index, Null);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  // Binds every argument in order as ?1, ?2, ...
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result ? (result = bind(++index, args), 0) : 0), ...);
    (void)index;
    return result;
  }

  // Advances to the next row: true with a row, false when done.
  Result<bool> step();
  // Steps to completion, for statements that return no rows.
  Result<void> run();
  Row row() const { return Row(stmt_); }

 private:
  friend class Db;
  struct CacheSlot;
  Query(Db* db, sqlite3_stmt* stmt, CacheSlot* slot) : db_(db), stmt_(stmt), slot_(slot) {}
  void release();

  Db* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  CacheSlot* slot_ = nullptr;  // set for a statement borrowed from the cache
};

class Db {
 public:
  // Opens a connection with the given sqlite3_open_v2 flags.
  static Result<Db> open(const std::filesystem::path& path, int flags);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs one or more statements without parameters (schema scripts, pragmas,
  // savepoint control).
  Result<void> exec(std::string_view sql);
  // A statement prepared for this call only.
  Result<Query> prepare(std::string_view sql);
  // A statement from the connection's cache (prepared on first use). A cached
  // statement that is still in use elsewhere is not shared: a fresh one is
  // prepared instead.
  Result<Query> cached(std::string_view sql);

  // Binds and runs a statement that returns no rows, taken from the cache: a
  // statement run again and again (a row written per page) is parsed once.
  template <class... Args>
  Result<void> run(std::string_view sql, const Args&... args) {
    Query q = PW_TRY(cached(sql));
    PW_TRY(q.bind_all(args...));
    return q.run();
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // Whether a transaction or savepoint is open on the connection, so that a
  // write made now commits only with it.
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }
  Error last_error() const;

 private:
  friend class Query;
  explicit Db(sqlite3* db);
  void close();

  // Looks statements up by their text without copying it.
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Query::CacheSlot>, SqlHash, std::equal_to<>> cache_;
};

// The savepoint "w". `begin` opens it; `release` ends it, rolling back first
// when "RELEASE w" itself fails so that no savepoint stays open; the
// destructor rolls back a savepoint that was neither released nor rolled back.
class Savepoint {
 public:
  static Result<Savepoint> begin(Db& db);
  Savepoint(Savepoint&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), outermost_(other.outermost_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint() { rollback(); }

  Result<void> release();
  // "ROLLBACK TO w": everything written since it began is undone and it
  // stays open. Only while no savepoint opened after it is still open.
  Result<void> undo();
  // "ROLLBACK TO w; RELEASE w". When even that cannot end an outermost
  // savepoint (the commit of nothing still needs the lock), the transaction
  // is rolled back whole; a failure beyond that is ignored.
  void rollback();

 private:
  Savepoint(Db& db, bool outermost) : db_(&db), outermost_(outermost) {}
  Db* db_;
  bool outermost_;  // opened outside any transaction, so its release commits
};

// Runs `body` (returning Result<T>) inside the savepoint "w": released when the
// body succeeds, rolled back when it fails or the release fails.
template <class F>
auto in_savepoint(Db& db, F&& body) -> decltype(body()) {
  Savepoint sp = PW_TRY(Savepoint::begin(db));
  auto result = body();
  if (!result) {
    sp.rollback();
    return result;
  }
  PW_TRY(sp.release());
  return result;
}

// The integer in the first column of the first row of a statement from the
// connection's cache; none when there
// is no row, the value is not an integer, or the query fails.
template <class... Args>
std::optional<std::int64_t> query_int(Db& db, std::string_view sql, const Args&... args) {
  auto q = db.cached(sql);
  if (!q || !q->bind_all(args...)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  auto v = r.integer(0);
  if (!r.ok()) return std::nullopt;
  return v;
}

// The text in the first column of the first row of a statement from the
// connection's cache; none when there is no row, the value is not a text, or
// the query fails.
template <class... Args>
std::optional<std::string> query_text(Db& db, std::string_view sql, const Args&... args) {
  auto q = db.cached(sql);
  if (!q || !q->bind_all(args...)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  std::string v = r.text(0);
  if (!r.ok()) return std::nullopt;
  return v;
}

}  // namespace plumwick::store
