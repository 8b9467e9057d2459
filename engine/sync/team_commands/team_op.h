// The `team_op` command's body: the operation named by the object's "op"
// (exact bytes; anything else, "" included, is "bad_request" "unknown op
// {name}" before the account is looked at), then "not_configured" "no
// account" for an account without a sync side unless the operation reads
// invitations only, then the operation itself, whose value or error passes
// unchanged.
#pragma once

#include <string>
#include <string_view>

#include "crdt/json/json.h"
#include "engine/sync/team_commands/ops.h"

namespace plumwick::sync::team_ops {

// The op name of an operation object: its "op" when a string, else "".
std::string op_name_of(const json::Value& op);

boost::asio::awaitable<SyncResult<json::Value>> team_op_future(std::string op_name, json::Value op, OpEnv env);

// Whether the name is one of the command's operations.
bool is_team_op(std::string_view name);

}  // namespace plumwick::sync::team_ops
