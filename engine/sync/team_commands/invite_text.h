// Invitation texts: the reader of what people paste (the app link
// "plumwick:invite:{token}" and the web link "{server}/i/{id}#{secret}"),
// the screen of an invitation made on this device (its app link, its web
// link when the server has an address reachable without a pinned
// certificate, its short code while that is valid) and the stored code.
// Links and codes carry the invitation secret: nothing here logs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/invite_links.h"
#include "engine/proto/credentials.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/views.h"
#include "engine/store/invites.h"
#include "engine/sync/team_commands/support.h"

namespace plumwick::sync::team_ops {

// The two pasted forms, before the token is opened.
std::optional<crypto::invite_url::Form> parse_invite_url(std::string_view text);
// The reference of a pasted text; none for anything that is not one.
std::optional<crypto::InviteRef> invite_reference(std::string_view text);

// The account's endpoints: its list, else one per server with the pin.
std::vector<proto::ServerEndpoint> account_endpoints(const proto::AccountCredentials& credentials);

// The code of kv "h2.code.{invite}" (none when absent or unreadable).
std::optional<proto::Code> stored_code(const Account& account, std::string_view invite);
// "ABCD-EFGH".
std::string code_display(std::string_view code);

proto::InviteLinkView link_view(const store::InviteRow& row);
proto::InviteScreen invite_screen(const Account& account, const store::InviteRow& row, crypto::ByteView secret);

}  // namespace plumwick::sync::team_ops
