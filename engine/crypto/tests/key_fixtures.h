// Shared fixtures of the key tests: deterministic users and space keys.
#pragma once

#include <string>

#include "engine/crypto/account.h"
#include "engine/crypto/space_keys.h"

namespace plumwick::crypto::test {

inline UserKeys user_named(const std::string& id) {
  Bytes ars(32, 0);
  for (std::size_t i = 0; i < id.size() && i < 32; ++i) ars[i] = static_cast<std::uint8_t>(id[i]);
  return *account::derive_user_keys(ars, id);
}

inline Bytes fixed_key(std::uint8_t fill) { return Bytes(32, fill); }

inline SpaceKeys space_keys(const std::string& space, std::int64_t epoch, std::uint8_t fill) {
  return *team::derive_space_keys(space, epoch, fixed_key(fill));
}

}  // namespace plumwick::crypto::test
