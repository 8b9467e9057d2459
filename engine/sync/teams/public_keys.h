// The public keys of any user by user id: the signing key that verifies
// what the user signed and the box key that things are sealed to. The own
// user's come from the account's own keys, without the network; another
// user's signing key is the pinned one when there is a pin, else the one
// the server publishes (fetched, checked and pinned on first use). Box keys
// are not pinned or cached: each look-up for another user asks the server.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/secret.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::team {

// Standard base64 text; none when it cannot be had.
boost::asio::awaitable<std::optional<std::string>> sign_key_of(SyncContext& ctx, std::string user);
// The raw bytes, whatever their length (a wrong size is refused where they
// are sealed to); none when the keys cannot be had or do not decode.
boost::asio::awaitable<std::optional<crypto::Bytes>> box_key_of(SyncContext& ctx, std::string user);

}  // namespace plumwick::sync::team
