// The chain check of a roster received from the server: one unbroken,
// signed chain of the expected space that starts with a well-formed
// genesis. It knows nothing of roles; the fold of the roster rules runs it
// first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/crypto/records.h"

namespace plumwick::sync::team {

// The signing public keys (standard base64) trusted for a user, tried in
// order; empty when the user has no trusted key.
using RosterKeys = std::function<std::vector<std::string>(std::string_view user)>;

// Stops at the first fault with its message ("empty roster", "entry {} of
// another space", "entry {} out of order (expected {})", "entry {} does not
// chain", "bad genesis", "second genesis at {}", "unknown author {} at {}",
// "bad signature at {}").
Checked<void, std::string> verify_roster_chain(std::string_view space,
                                               const std::vector<crypto::RosterEntryDto>& entries,
                                               const RosterKeys& keys);

}  // namespace plumwick::sync::team
