// Where the blob steps find a space's keys: the newest epoch for new blobs,
// epoch 0 for blobs of the earlier layout. The account's key cache answers
// once it exists; until then `StoredSpaceKeys` reads the key store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/crypto/space_keys.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync {

class SpaceKeySource {
 public:
  virtual ~SpaceKeySource() = default;
  // The keys of the space's newest epoch held here; none when none is.
  virtual std::optional<crypto::SpaceKeys> latest(std::string_view space) const = 0;
  // The keys of exactly that epoch; none when they are not held.
  virtual std::optional<crypto::SpaceKeys> at_epoch(std::string_view space, std::int64_t epoch) const = 0;
};

// The space keys sealed in the workspace's key store (rows of kind "space"),
// read under the repository lock at each call. Rows that do not open are
// skipped.
class StoredSpaceKeys final : public SpaceKeySource {
 public:
  explicit StoredSpaceKeys(account::AccountStore& store) : store_(store) {}
  std::optional<crypto::SpaceKeys> latest(std::string_view space) const override;
  std::optional<crypto::SpaceKeys> at_epoch(std::string_view space, std::int64_t epoch) const override;

 private:
  std::optional<crypto::SpaceKeys> find(std::string_view space, std::optional<std::int64_t> epoch) const;
  account::AccountStore& store_;
};

}  // namespace plumwick::sync
