// The epochs of a document's key versions (KeyCache::DocEpochs) kept in the
// workspace beside the sealed keys, so that a version retired before a
// restart stays retired: one key-value entry per document,
// "sync2.kvepochs." + document id, {"space": id, "v": {"version": epoch, ...}}.
#pragma once

#include <string_view>

#include "common/error.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/keys/kv_batch.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {

// Every stored entry into the cache (entries that do not read are skipped).
void load_key_epochs(repo::Repo& repo, KeyCache& cache);
// The document's entry as the cache holds it, written when it changed.
Result<void> save_key_epochs(repo::Repo& repo, const KeyCache& cache, std::string_view doc);
// The same, the stored entry read through `kv` (which may have read the
// entries of many documents at once: the family is `kKeyEpochsFamily`).
Result<void> save_key_epochs(KvBatch& kv, const KeyCache& cache, std::string_view doc);
inline constexpr std::string_view kKeyEpochsFamily = "sync2.kvepochs.";

}  // namespace plumwick::sync
