// Telling another user of an invitation made for them: a notice ("invite")
// sealed to their box key, so that only their devices open it, and left in
// their inbox on the server. The notice names the sender (their name in the
// space, else the account's user name, and their claimed user name) and
// carries the invitation's app link; every member is written, null when
// there is nothing to say.
#pragma once

#include <optional>
#include <string>

#include "engine/crypto/secret.h"
#include "engine/proto/views.h"
#include "engine/sync/team_commands/support.h"

namespace plumwick::sync::team_ops {

// The notice's plain text (compact JSON, twelve members in their order);
// fails when the account's workspace cannot be read.
SyncResult<std::string> inbox_notice_text(const Account& account, const proto::InviteScreen& invitation,
                              const std::string& space, const std::optional<std::string>& page,
                              const std::optional<std::string>& text, const std::optional<std::string>& request);

// Seals the notice to `key` (associated data "{recipient}|{me}") and posts
// it, one attempt. A key that does not seal is "tampered"; the server's
// answer passes unchanged. Writes nothing here.
boost::asio::awaitable<SyncResult<void>> notify_inbox(Account account, std::string recipient, crypto::Bytes key,
                                                      proto::InviteScreen invitation, std::string space,
                                                      std::optional<std::string> page,
                                                      std::optional<std::string> text,
                                                      std::optional<std::string> request);

}  // namespace plumwick::sync::team_ops
