// The team operations, one per name of the `team_op` command. Each reads
// its own arguments and answers its JSON value (null for those that give
// nothing) or the error it met, unchanged. `account` is null only for the
// two operations that run without a sync side ("previewInvite",
// "resolveCode").
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "crdt/json/json.h"
#include "engine/crypto/secret.h"
#include "engine/proto/views.h"
#include "engine/sync/team_commands/op_args.h"
#include "engine/sync/team_commands/support.h"

namespace plumwick::sync::team_ops {

using OpResult = boost::asio::awaitable<SyncResult<json::Value>>;

// What an operation runs with: the account's sync side (null without one),
// the runtime's executor and its pool for blocking work (Argon2id).
struct OpEnv {
  Account account;
  boost::asio::any_io_executor io;
  boost::asio::any_io_executor pool;
};

// Spaces: create, rename, delete, leave.
OpResult create_space_op(OpEnv env, OpArgs args);
OpResult update_space_op(OpEnv env, OpArgs args);
OpResult delete_space_op(OpEnv env, OpArgs args);
OpResult leave_space_op(OpEnv env, OpArgs args);
// Members: the own profile, roles, removal with a new space key.
OpResult set_profile_op(OpEnv env, OpArgs args);
OpResult set_role_op(OpEnv env, OpArgs args);
OpResult remove_member_op(OpEnv env, OpArgs args);
// Invitations: create, codes, revoke, show, read, accept, resolve.
OpResult create_invite_op(OpEnv env, OpArgs args);
OpResult create_code_op(OpEnv env, OpArgs args);
OpResult revoke_invite_op(OpEnv env, OpArgs args);
OpResult invite_links_op(OpEnv env, OpArgs args);
OpResult preview_invite_op(OpEnv env, OpArgs args);
OpResult accept_invite_op(OpEnv env, OpArgs args);
OpResult resolve_code_op(OpEnv env, OpArgs args);
// Join requests: send one, decide one, publish or withdraw the request link.
OpResult request_to_join_op(OpEnv env, OpArgs args);
OpResult decide_request_op(OpEnv env, OpArgs args);
OpResult open_to_requests_op(OpEnv env, OpArgs args);
// Pages shared with single people: shares, their withdrawal, invitations.
OpResult share_page_op(OpEnv env, OpArgs args);
OpResult unshare_page_op(OpEnv env, OpArgs args);
OpResult invite_page_user_op(OpEnv env, OpArgs args);
OpResult create_page_invite_op(OpEnv env, OpArgs args);
// A known user invited to a space through their inbox.
OpResult invite_user_op(OpEnv env, OpArgs args);
// The invitation just made for `user` told to them through their inbox:
// then they are a contact and the invitation's view is the answer; a
// notice that does not arrive revokes the invitation and is the error.
OpResult deliver_invite(Account account, std::string user, crypto::Bytes key, proto::InviteScreen screen,
                        std::optional<std::string> page, std::optional<std::string> title);
// Identity: trust marks, safety numbers, identity changes.
OpResult set_verified_op(OpEnv env, OpArgs args);
OpResult safety_number_op(OpEnv env, OpArgs args);
OpResult accept_identity_change_op(OpEnv env, OpArgs args);
// User names: the own claim, the user a typed name is taken to mean.
OpResult set_username_op(OpEnv env, OpArgs args);
OpResult trust_username_op(OpEnv env, OpArgs args);
OpResult lookup_user_op(OpEnv env, OpArgs args);

}  // namespace plumwick::sync::team_ops
