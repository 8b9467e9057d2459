// Join requests. Whoever holds a request-only invitation (mode "request")
// asks to join: the claim proves both the invitation (its authorisation
// value and a signature with its key over the user's id and signing key)
// and the account (the user's signature over invitation, user and time).
// The sent request is kept at the front of the user's own list. Admins
// refuse a pending request, or approve it: the requester's signatures are
// checked again, a one-use invitation is made for them and sent to their
// inbox, and the server is told which invitation was granted.
#pragma once

#include "engine/proto/join_requests.h"
#include "engine/sync/team_commands/read_invite.h"

namespace plumwick::sync::team_ops {

// The request step shared with "acceptInvite" for request-only invitations.
boost::asio::awaitable<SyncResult<proto::MyReq>> request_join(const Account& account, const ParsedInvite& parsed);
boost::asio::awaitable<SyncResult<proto::MyReq>> request_join_text(const OpEnv& env, std::string text);

}  // namespace plumwick::sync::team_ops
