// The interface's one command for changing databases: a request object that
// names one of nineteen operations and carries its arguments, read key by
// key (a key of the wrong kind takes its default), run on the account's
// repository, answered with the new id or null.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_db {

// The operation named `name` with the request's arguments; a new id as a
// JSON string, null for an operation without a result.
Result<json::Value> view_op(std::string_view name, const json::Value& op, repo::Repo& repo, const std::string& db);
// The whole request: "db" (empty when not text) and "op" ("missing op" when
// not text); errors come back as their plain text.
Result<json::Value> db_op(repo::Repo& repo, const json::Value& op);

}  // namespace plumwick::desktop::cmd_db
