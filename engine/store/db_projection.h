// The statements of the database projection: the tables db_prop (one row
// per property of every database) and db_value (one row per stored value of
// every row page), the stamp under the kv key "db_projection", and the
// savepoint "dbproj" a full rebuild runs in. Every function reports the
// statement's failure; deciding what a failure means is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "engine/db/projection.h"
#include "engine/store/sqlite.h"

namespace plumwick::store::db_projection {

inline constexpr std::string_view kStampKey = "db_projection";

// Empties both tables.
Result<void> clear(Db& db);
// Replaces a database's db_prop rows with its properties, in order.
Result<void> write_props(Db& db, const std::string& db_id, const std::vector<PropDef>& props);
Result<void> delete_props(Db& db, const std::string& db_id);
// Removes a page's db_value rows; the number removed.
Result<std::int64_t> delete_values(Db& db, const std::string& row_id);
// Inserts a row's entries (the cached insert statement).
Result<void> insert_values(Db& db, const std::string& db_id, const std::string& row_id,
                           const std::vector<db::ProjEntry>& entries);
// The "~edited" entry of a row; none when it has none.
Result<std::optional<db::EditStamp>> edit_stamp(Db& db, const std::string& row_id);
// The ids of the databases that have db_prop rows.
Result<std::set<std::string>> projected_ids(Db& db);
// Calls `each` with every db_value row of a database (row id, what its
// record is read from), in no particular order, in one pass of one
// statement; the views are valid only during the call. A row whose columns
// have the wrong types is skipped.
Result<void> each_value(Db& db, const std::string& db_id,
                        const std::function<void(std::string_view row_id, const db::ProjEntryView&)>& each);
// The largest number stored for the property over the database's rows,
// truncated toward zero; none when no row holds one.
Result<std::optional<std::int64_t>> largest_number(Db& db, const std::string& db_id, const std::string& prop_id);

std::optional<std::string> read_stamp(Db& db);
Result<void> write_stamp(Db& db, const std::string& stamp);

// "SAVEPOINT dbproj".
Result<void> begin(Db& db);
// "RELEASE dbproj"; when that fails the savepoint is rolled back, so no
// transaction stays open, and the failure is returned.
Result<void> commit(Db& db);
// "ROLLBACK TO dbproj; RELEASE dbproj", and a rollback of the whole
// transaction when even that fails.
void rollback(Db& db);

}  // namespace plumwick::store::db_projection
