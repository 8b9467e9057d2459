/*
 * Finds a space's keys by scanning the opened rows of the key store and deriving keys from those
 * that match. Both public lookups share one search, told apart by whether an epoch is given. A
 * failure to load the rows looks to the caller like no key held.
 */
#include "engine/sync/blobs/space_key_source.h"

#include "engine/crypto/key_store.h"
#include "engine/repo/repo.h"
#include "engine/store/key_store.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::sync {

std::optional<crypto::SpaceKeys> StoredSpaceKeys::latest(std::string_view space) const {
  return find(space, std::nullopt);
}

std::optional<crypto::SpaceKeys> StoredSpaceKeys::at_epoch(std::string_view space, std::int64_t epoch) const {
  return find(space, epoch);
}

std::optional<crypto::SpaceKeys> StoredSpaceKeys::find(std::string_view space,
                                                       std::optional<std::int64_t> epoch) const {
  std::optional<crypto::SpaceKeys> found;
  (void)store_.with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table(repo.db(), repo.local_key() ? &*repo.local_key() : nullptr);
    auto rows = PW_TRY(crypto::key_store_load_keys(table));
    for (const crypto::OpenedKeyRow& row : rows.opened) {
      if (row.kind != "space" || row.ref != space) continue;
      // Without an epoch, rows 0, 2, 1 derive 0, then 2, and skip 1; a newer row whose derivation
      // fails leaves the older keys in place.
      if (epoch ? row.ver != *epoch : (found && found->epoch() >= row.ver)) continue;
      auto keys = crypto::team::derive_space_keys(row.ref, row.ver, row.plaintext.bytes());
      if (keys) found = std::move(*keys);
    }
    return {};
  });
  return found;
}

}  // namespace plumwick::sync
