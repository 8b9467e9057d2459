// The published keys of a user, fetched from the server and remembered:
// checked against their self-signature, the signing key pinned on first use
// and the user's device certificates cached under it. A key that differs
// from the pin is not trusted (it waits as a pending identity change).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/users.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::team {

// None after a sync-log line when the request fails, the keys do not
// verify or they differ from the identity trusted for the user.
boost::asio::awaitable<std::optional<proto::UserKeysResponse>> fetch_user_keys(SyncContext& ctx, std::string user);

}  // namespace plumwick::sync::team
