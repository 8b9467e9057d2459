// The rows of a database as the interface receives them: the row list, the
// numbers of unique_id properties for rows without a valid one, and each
// row's derived cells (twin relations completed from the other side, unique
// numbers, created and edited stamps, rollups over related rows, formulas),
// all kept in the database cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/database/projection.h"
#include "engine/db/rows.h"
#include "engine/repo/hooks.h"

namespace plumwick::db {

// Nested row computations (rollups of rollups) deeper than this see the
// deeper rows with their stored cells only.
inline constexpr std::size_t kMaxRowNesting = 64;

struct RowStamps {
  std::optional<std::string> created_by;
  std::int64_t created_at = 0;
  std::optional<std::string> edited_by;
  std::int64_t edited_at = 0;
};

// The cell of a stamp property; none for other types.
std::optional<CellValue> stamp_cell(const PropDef& prop, const RowStamps& stamps);

// The database's live rows in page-index order (none while it is in the
// trash), kept until the set of rows may have changed.
std::vector<std::string> row_ids(repo::Repo& repo, Projection& projection, const std::string& db_id);
// Unique_id property id -> (row id -> new number) for the rows whose stored
// number is missing, not positive or taken by an earlier row (by creation
// time, then id). Numbers stop below the 64-bit limit. A non-empty result
// marks the database dirty while the repository's mark-dirty flag is set.
// The result is the table kept in the database's cache entry.
const repo::UniqueIdFixes& unique_numbers(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                   const std::vector<PropDef>& props);
// The computed row; none when the row is not in the page index or the
// schema cannot be read.
std::optional<DbRow> compute_row(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                 const std::string& row_id);
// The same row shared with the cache, without a copy; null for none.
std::shared_ptr<const DbRow> shared_row(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                        const std::string& row_id);
// Drops a database's derived rows when it has clock-reading formulas and the
// minute has changed since they were computed.
void drop_stale_volatile(repo::Repo& repo, Projection& projection, const std::string& db_id);
// One row with all its values, as the row read and the cell writers see it:
// after the projection check, none unless the page index lists the page
// under a database (rows in the trash are read like any other); stale
// clock-reading rows of the database are dropped first.
std::optional<DbRow> db_row(repo::Repo& repo, Projection& projection, const std::string& row_id);

// The display name of a person: the account's own name for its user id,
// else the "name." entry; none when absent or empty.
std::optional<std::string> person_name(repo::Repo& repo, const std::string& person_id);
// The title of a page of the index.
std::optional<std::string> page_title(repo::Repo& repo, const std::string& page_id);

}  // namespace plumwick::db
