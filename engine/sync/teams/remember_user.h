// What the account keeps of a user's published keys: checked against their
// self-signature, the signing key pinned on first use, the user's device
// certificates cached under it and the user name their keys claim. A signing key that differs from the
// pin is held as a pending identity change: the interface hears of it
// ("identityChanged" once per new key, a "team" notice each time) and the
// keys are not used.
#pragma once

#include <optional>
#include <string>

#include "engine/proto/users.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::directory {

// The keys when they may be used; none when they do not verify (a sync-log
// line), or differ from the identity trusted for the user (the own user's
// from the account's own key). Nothing is stored for the own user.
std::optional<proto::UserKeysResponse> remember_user(SyncContext& ctx, const std::string& user,
                                                     const proto::UserKeysResponse& keys);

}  // namespace plumwick::sync::directory
