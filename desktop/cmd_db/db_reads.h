// The database reads of the interface: the account's databases, a
// database's schema, one computed row and a view query, answered through the
// repository's database engine.
#pragma once

#include <string>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_db {

// [{"id", "title"}] of the live databases, by title then id.
json::Value databases(repo::Repo& repo);
// The schema, or null when the page holds none.
json::Value db_schema(repo::Repo& repo, const std::string& db_id);
// {"row", "db"} of a row of a database: both null when the page is no row
// of a database, "db" null when its schema cannot be read.
json::Value db_row(repo::Repo& repo, const std::string& row_id);
// The answer of a "query" object, or null when the database does not exist;
// "missing db" when the object names no database, and the query's own
// error when its formulas spend past the query's limit.
Result<json::Value> db_query(repo::Repo& repo, const json::Value& query);

}  // namespace plumwick::desktop::cmd_db
