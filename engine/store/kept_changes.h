// Unsent local changes of a space this account no longer belongs to. Before
// such a space is removed from the workspace, its outbox rows are copied
// into the key-value entry "sync2.kept." + space id (a JSON array of
// {"doc","actor","ctr","n","at","data"}, data being the change JSON), so
// the removal never drops typed work unseen. A second copy for the same
// space adds the rows it does not hold yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/store/sqlite.h"

namespace plumwick::store {

std::string kept_changes_key(std::string_view space_id);

// How many rows the space's outbox held (all of them are in the entry).
Result<std::int64_t> keep_outbox_of_space(Db& db, std::string_view space_id);

}  // namespace plumwick::store
