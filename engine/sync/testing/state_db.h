// The test server's state: one SQLite database, a file when the server was
// given --state (so a restart keeps accounts, devices, documents and
// rosters) or memory only. Every value is bound, never spliced into SQL.
// Route groups create their own tables at start with `exec`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace plumwick::sync_test {

using DbValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using DbRow = std::vector<DbValue>;

class StateDb {
 public:
  // `path` empty: memory only.
  static Result<std::unique_ptr<StateDb>> open(const std::string& path);
  ~StateDb();

  // Runs one statement, or several without parameters.
  Result<void> exec(std::string_view sql, const std::vector<DbValue>& args = {});
  Result<std::vector<DbRow>> rows(std::string_view sql, const std::vector<DbValue>& args = {});
  // The first row, if any.
  Result<std::optional<DbRow>> row(std::string_view sql, const std::vector<DbValue>& args = {});
  // Rows changed by the last statement.
  std::int64_t changes() const;
  std::int64_t last_insert_id() const;

 private:
  struct Impl;
  explicit StateDb(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Column helpers: the text or integer of a column (empty or 0 for null).
const std::string& text_of(const DbValue& v);
std::int64_t int_of(const DbValue& v);
bool is_null(const DbValue& v);

}  // namespace plumwick::sync_test
