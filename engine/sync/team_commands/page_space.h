// The two steps before another person is given access to something: the
// team space a page belongs to (a page not yet on the server, or moved and
// not settled, is first brought there by one pass), and the box key a
// notice for a person is sealed to (their published key, else the one kept
// from an earlier exchange while their identity is pinned; never while a
// changed identity waits to be accepted).
#pragma once

#include <string>

#include "engine/crypto/secret.h"
#include "engine/sync/team_commands/support.h"

namespace plumwick::sync::team_ops {

// "doc_not_found", "space_not_found", or ("role_forbidden", "only pages of
// team spaces can be shared") for a personal page or a guest's.
boost::asio::awaitable<SyncResult<std::string>> page_team_space(Account account, std::string page);

// ("tampered", "the identity of {user} changed: verify it first"),
// ("not_found", "keys of {user} not available"), or "tampered" for a kept
// key that does not decode.
boost::asio::awaitable<SyncResult<crypto::Bytes>> recipient_box_key(Account account, std::string user);

}  // namespace plumwick::sync::team_ops
