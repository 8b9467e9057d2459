/*
 * Runs a team operation by finding its name in one constant table, checking whether it needs an
 * account, and handing the environment and arguments to the body found there. The same table
 * answers whether a name is an operation at all, so the two cannot disagree.
 */
#include "engine/sync/team_commands/team_op.h"

#include <array>

#include "engine/sync/team_commands/ops.h"

namespace plumwick::sync::team_ops {

namespace {

using OpBody = OpResult (*)(OpEnv, OpArgs);

// An operation with needs_sync false can be started with a null env.account, and its body must
// cope with that.
struct OpEntry {
  std::string_view name;
  bool needs_sync;
  OpBody body;
};

// Keep the count equal to the number of rows. Too many rows do not compile, but too few leave a
// trailing entry with an empty name and a null body, which the name "" would then match and call.
constexpr std::array<OpEntry, 28> kOps{{
    {"setRole", true, &set_role_op},
    {"sharePage", true, &share_page_op},
    {"leaveSpace", true, &leave_space_op},
    {"setProfile", true, &set_profile_op},
    {"lookupUser", true, &lookup_user_op},
    {"inviteUser", true, &invite_user_op},
    {"createCode", true, &create_code_op},
    {"createSpace", true, &create_space_op},
    {"updateSpace", true, &update_space_op},
    {"deleteSpace", true, &delete_space_op},
    {"inviteLinks", true, &invite_links_op},
    {"unsharePage", true, &unshare_page_op},
    {"setVerified", true, &set_verified_op},
    {"setUsername", true, &set_username_op},
    {"resolveCode", false, &resolve_code_op},
    {"removeMember", true, &remove_member_op},
    {"createInvite", true, &create_invite_op},
    {"revokeInvite", true, &revoke_invite_op},
    {"acceptInvite", true, &accept_invite_op},
    {"safetyNumber", true, &safety_number_op},
    {"previewInvite", false, &preview_invite_op},
    {"trustUsername", true, &trust_username_op},
    {"requestToJoin", true, &request_to_join_op},
    {"decideRequest", true, &decide_request_op},
    {"invitePageUser", true, &invite_page_user_op},
    {"openToRequests", true, &open_to_requests_op},
    {"createPageInvite", true, &create_page_invite_op},
    {"acceptIdentityChange", true, &accept_identity_change_op},
}};

// The pointer leads into the constant table, so it stays valid while a coroutine is suspended.
const OpEntry* find_op(std::string_view name) {
  for (const OpEntry& e : kOps)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

// Returns a copy, so the name survives the object being moved. Read it in a statement of its own
// before moving the object into team_op_future, as the order in which arguments are initialised is
// not fixed.
std::string op_name_of(const json::Value& op) {
  const json::Object* o = op.as_object();
  const json::Value* v = o ? o->find("op") : nullptr;
  return v && v->is_string() ? std::string(*v->as_string()) : std::string();
}

bool is_team_op(std::string_view name) { return find_op(name) != nullptr; }

// Parameters are taken by value because the coroutine may start after the caller's own objects are
// gone.
boost::asio::awaitable<SyncResult<json::Value>> team_op_future(std::string op_name, json::Value op, OpEnv env) {
  const OpEntry* entry = find_op(op_name);
  if (!entry) co_return fail(SyncError::server("bad_request", "unknown op " + op_name));
  // This check has to come before env is moved into the body below.
  if (entry->needs_sync && !env.account) co_return fail(SyncError::server("not_configured", "no account"));
  OpArgs args(std::move(op));
  auto body = entry->body(std::move(env), std::move(args));
  co_return co_await std::move(body);
}

}  // namespace plumwick::sync::team_ops
