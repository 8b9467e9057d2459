// The formula editor's check: whether a formula text is valid for one
// database, and the kind of its result.
#pragma once

#include <optional>
#include <string>

#include "crdt/json/json.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_db {

// {"type": kind} when `source` checks against the database's properties
// (starting from the property `prop`, when given), else {"error": the
// formula error}; a database that cannot be read answers "unknown_property"
// with no position.
json::Value check_formula(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& prop_id,
                          const std::string& source);

}  // namespace plumwick::desktop::cmd_db
