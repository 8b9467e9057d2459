// The operations on a database's views: create one with the defaults of its
// layout, rewrite one whole, mark one deleted, copy one right after itself
// and move one among the others. Each reads the cached schema, takes every
// decision on it (order keys, defaults, the source of a copy), then writes
// the view's fields on the database page in one transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crdt/database/database.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

inline constexpr std::string_view kNoView = "vista {}";
inline constexpr std::string_view kLastView = "la última vista no se borra";

// A new view of any layout text (unknown ones read back as tables), after
// `after` or last; gives its id.
Result<std::string> create_view(repo::Repo& repo, const std::string& db_id, const std::string& type,
                                const std::string& name, const std::optional<std::string>& after);
// Stores the record as the whole view: fields it leaves out are cleared
// where the stored view has them; "del" is never written.
Result<void> update_view(repo::Repo& repo, const std::string& db_id, const DbView& view);
// Marks a live view deleted; the last live view stays.
Result<void> delete_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id);
// A copy of a live view right after it, with the same name; gives its id.
Result<std::string> duplicate_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id);
// A live view after `after` (first without it, last when `after` names no
// other live view).
Result<void> move_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id,
                       const std::optional<std::string>& after);

}  // namespace plumwick::db::ops
