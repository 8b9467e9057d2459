// The user names bound to other users: the name a user's published keys
// claim, kept under "sync2.h2.uname." + user id once the claim verifies
// against their signing key, and read back only while it is a valid name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/proto/users.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::directory {

// The verified claim's name stored (read back with
// `plumwick::directory::uname_get`), or the entry removed when the keys
// carry none that verifies; written only when it changes. Takes the lock.
// Gives the verified name.
std::optional<std::string> uname_put(account::AccountStore& store, const std::string& user,
                                     const proto::UserKeysResponse& keys);

}  // namespace plumwick::sync::directory
