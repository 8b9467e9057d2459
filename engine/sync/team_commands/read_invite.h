// Reading a pasted invitation: its reference, the record and sealed package
// fetched with the authorisation value (through the account's own
// connection when the invitation is on its server, else one made for the
// invitation's servers), then the checks that bind record, package, link
// and inviter together; and what the invitation means to this account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/invite_links.h"
#include "engine/crypto/invites.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/views.h"
#include "engine/sync/base/endpoints.h"
#include "engine/sync/team_commands/ops.h"

namespace plumwick::transport {
class Transport;
}

namespace plumwick::sync::team_ops {

struct ParsedInvite {
  proto::InviteFetchResponse fetch;
  crypto::InvitePackage package;
  std::string inviter_key;  // standard base64
  // The inviter key was one this account already trusted.
  bool inviter_trusted = false;
  crypto::InviteKeys keys;
  std::shared_ptr<transport::Transport> transport;
  std::string server;
  bool has_account = false;
};

// The servers of an invitation: its listed addresses under its certificate
// fingerprint (the server alone, pinned, when it lists none), then the
// server itself, unpinned, unless already listed.
std::vector<sync::ServerEndpoint> invite_endpoints(const crypto::InviteRef& ref);

boost::asio::awaitable<SyncResult<ParsedInvite>> parse_invite_text(const OpEnv& env, std::string text);

proto::InvitePreview invite_status(const Account& account, const ParsedInvite& parsed);

}  // namespace plumwick::sync::team_ops
