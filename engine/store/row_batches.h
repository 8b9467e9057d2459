// Many rows written with few statements: the rows go out in statements of
// kRowsPerStatement rows each ("INSERT ... VALUES (..), (..), ..."), taken
// from the connection's cache, and those that do not fill one go out one
// statement each. A statement that fails writes none of its rows; the
// caller holds a transaction when the rows must be written all or none.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

inline constexpr std::size_t kRowsPerStatement = 64;

// `head` is the statement up to its VALUES list ("INSERT INTO kv(key, value)
// VALUES "), `row` one row of it with `width` plain "?" parameters
// ("(?, ?)"). `bind(query, first, i)` binds row `i` from parameter `first`.
Result<void> write_rows(Db& db, std::string_view head, std::string_view row, int width, std::size_t count,
                        const std::function<Result<void>(Query&, int, std::size_t)>& bind);

}  // namespace plumwick::store
