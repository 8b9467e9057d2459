// The accept step of an invitation that was read and checked, shared by
// the "acceptInvite" operation and account creation from an invitation.
#pragma once

#include <optional>
#include <string>

#include "engine/proto/views.h"
#include "engine/sync/team_commands/read_invite.h"

namespace plumwick::sync::team_ops {

boost::asio::awaitable<SyncResult<proto::AccessRequestView>> accept_invite(const Account& account, ParsedInvite parsed,
                                                                          std::optional<std::string> profile);

}  // namespace plumwick::sync::team_ops
