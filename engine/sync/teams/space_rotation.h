// A space's next key epoch made ready for the server: a new random key
// sealed to each member named and the current key chained under it. The
// caller adds the roster entries built on the roster's head and sends it.
#pragma once

#include <string>
#include <vector>

#include "engine/crypto/space_keys.h"
#include "engine/proto/space_keys.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

struct NextEpoch {
  crypto::SpaceKeys keys;
  proto::KeyRotationRequest body;  // epoch, chain and envelopes filled
};

// Fails with "not_found" ("keys of member {} not available") when a
// member's box key cannot be had; nothing is sent.
Step<NextEpoch> seal_next_epoch(SyncContext& ctx, crypto::SpaceKeys current, std::vector<std::string> members);

}  // namespace plumwick::sync::team
