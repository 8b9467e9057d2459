// The keys a document list brings, opened before its entries are written:
// each entry's key records under the space's keys, or in a guest space the
// keys shared with this user, on several threads. Opening is pure; the
// entries then take what was opened here in order, on the thread that
// caches and stores the keys, so the outcome is that of opening each there.
#pragma once

#include <optional>
#include <vector>

#include "engine/crypto/account.h"
#include "engine/proto/docs.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/keys/key_cache.h"

namespace plumwick::sync {

struct EntryKeys {
  // By index into the entry's key records (open_key_records).
  std::vector<std::optional<OpenedKeyRecord>> records;
  // In a guest space, by index into the entry's shared keys: those not
  // cached when the list came, opened.
  std::vector<std::optional<crypto::CryptoResult<crypto::DocKeys>>> shared;
};

// By index into the list's entries; empty for an entry that is deleted or
// whose id or kind is not valid.
std::vector<EntryKeys> open_list_keys(const KeyCache& keys, const crypto::UserKeys& me,
                                      const store::SpaceSyncRow& space, const proto::DocsResponse& list);

}  // namespace plumwick::sync
