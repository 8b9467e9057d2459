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
#include "engine/sync/team_commands/support.h"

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

// An admin's invitation to the space as a member of `role`, carrying the
// space key of the roster's epoch; the limits are checked first.
boost::asio::awaitable<SyncResult<proto::InviteScreen>> create_invite(Account account, std::string space,
                                                                      std::string role,
                                                                      std::optional<std::string> label,
                                                                      std::int64_t ttl, std::int64_t max_uses);
// An admin's invitation to one page (with `subpages` those below it too):
// the pages readied for sharing, their keys brought up to the space's
// newest epoch and every key version held carried in the package.
boost::asio::awaitable<SyncResult<proto::InviteScreen>> create_page_invite(Account account, std::string page,
                                                                           std::string role, bool subpages,
                                                                           std::optional<std::string> label,
                                                                           std::int64_t ttl, std::int64_t max_uses);
// The invitation revoked on the server, then its local row marked.
boost::asio::awaitable<SyncResult<void>> revoke_invite(Account account, std::string space, std::string invite);

}  // namespace plumwick::sync::team_ops
