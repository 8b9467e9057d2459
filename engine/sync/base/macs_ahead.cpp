/*
 * Keeps a short queue of precomputed blob MACs under one mutex: `keep` appends and drops the
 * oldest, `take` searches from the oldest and removes what it returns.
 */
#include "engine/sync/base/macs_ahead.h"

#include <deque>
#include <mutex>

namespace plumwick::sync {

struct MacsAhead::State {
  struct Entry {
    std::string sha256, space;
    std::int64_t epoch;
    crypto::blobs::BlobSpaceKeys keys;
    crypto::blobs::BlobMacs macs;
  };
  std::mutex mu;
  std::deque<Entry> entries;
};

MacsAhead::MacsAhead() : state_(std::make_unique<State>()) {}
// Defined here because `unique_ptr` needs the complete `State` to destroy it.
MacsAhead::~MacsAhead() = default;

void MacsAhead::keep(std::string sha256, std::string space, std::int64_t epoch,
                     const crypto::blobs::BlobSpaceKeys& keys, crypto::blobs::BlobMacs macs) {
  std::lock_guard lock(state_->mu);
  // Duplicates are not merged; a 17th entry pushes out the first.
  state_->entries.push_back({std::move(sha256), std::move(space), epoch, keys, std::move(macs)});
  while (state_->entries.size() > kKept) state_->entries.pop_front();
}

std::optional<crypto::blobs::BlobMacs> MacsAhead::take(std::string_view sha256, std::string_view space,
                                                       std::int64_t epoch, const crypto::blobs::BlobSpaceKeys& keys) {
  std::lock_guard lock(state_->mu);
  for (auto it = state_->entries.begin(); it != state_->entries.end(); ++it) {
    if (it->sha256 != sha256 || it->space != space || it->epoch != epoch) continue;
    // The epoch number alone is not enough: an entry made with other keys is passed over and stays
    // queued.
    if (it->keys.id_key != keys.id_key || it->keys.key_key != keys.key_key) continue;
    // Moved out first, as `erase` destroys the entry.
    crypto::blobs::BlobMacs out = std::move(it->macs);
    state_->entries.erase(it);
    return out;
  }
  return std::nullopt;
}

}  // namespace plumwick::sync
