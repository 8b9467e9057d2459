// A property's type change with its rows: every page under the database
// (live rows, rows in the trash, templates) has its value converted to the
// new type, the options the conversion creates join the property, and each
// row page whose stored form changes is rewritten. The database page and the
// rows are saved together: a failure part way leaves none of them changed.
#pragma once

#include <string>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

inline constexpr std::string_view kTitleTypeKept = "el título no cambia de tipo";

// `cfg` replaces the property's configuration whole.
Result<void> change_type(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                         const std::string& type, json::Object cfg);

}  // namespace plumwick::db::ops
