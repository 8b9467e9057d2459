// Issuing an invitation once its caller checked the roster and the right:
// the signed record and sealed package sent to the server, then the row
// and the sealed secret kept here. Shared by space and page invitations
// and the request-only link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/crypto/invites.h"
#include "engine/proto/views.h"
#include "engine/sync/teamops/support.h"

namespace plumwick::sync::team_ops {

struct IssueRequest {
  std::string space;
  std::string role;
  std::optional<std::string> page;
  std::int64_t ttl = 0;
  std::int64_t max_uses = 1;
  std::optional<std::string> label;
  std::optional<std::string> mode;
  crypto::InvitePackage package;  // epoch, space, sk or docs: the caller's
};

boost::asio::awaitable<SyncResult<proto::InviteScreen>> issue_invite(const Account& account, IssueRequest request);

}  // namespace plumwick::sync::team_ops
