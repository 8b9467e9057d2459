// Join requests of the team spaces the user administers: fetched in the
// directory pass for every "team" space where the own role is "owner" or
// "admin", each checked, and kept per space ("sync2.h2.req." + space) for
// the interface. A server without join requests ("not_found" on a list)
// stops the directory pass for as long as the sync side runs.
//
// A request is verified only when every signature holds: the invitation
// record is one of request mode of this space, signed by its maker; the
// invitation's own key vouches for the requester's id and signing key; the
// requester's key set is self-signed; that key is the one pinned for the
// requester, when one is; and the requester signed the request statement.
// A request that fails is still kept, unverified and without a user name;
// a verified one shows the user name of its keys only when that claim
// verifies too.
#pragma once

#include <optional>
#include <string>

#include "engine/proto/join_requests.h"
#include "engine/proto/users.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::directory {

// "plumwick/v2/join-request|{invite}|{user}|{t}".
std::string join_request_text(std::string_view invite, std::string_view user, std::int64_t t);

boost::asio::awaitable<bool> verify_join_request(SyncContext& ctx, proto::JoinRequestDto request);
Step<void> sync_space_requests(SyncContext& ctx);

}  // namespace plumwick::sync::directory
