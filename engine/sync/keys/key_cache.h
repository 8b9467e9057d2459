// The account's keys in memory: the space keys of each (space, epoch) and the
// document keys of each (document, key version), each map under its own
// mutex, filled from the key store when the sync side opens and then by what
// the pull learns. Installing keys checks them first (envelopes meant for this
// user, chain links to the keys already held) and stores what it learnt
// sealed in the workspace; a check that fails adds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/crypto/account.h"
#include "engine/crypto/change_seal.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/space_keys.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/space_keys.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync {

class KeyCache {
 public:
  std::optional<crypto::SpaceKeys> space_key(std::string_view space, std::int64_t epoch) const;
  // The highest epoch held for the space, and its keys.
  std::optional<std::int64_t> latest_epoch(std::string_view space) const;
  std::optional<crypto::SpaceKeys> newest_space(std::string_view space) const;
  void put_space(crypto::SpaceKeys keys);
  // Every epoch held for the space.
  std::map<std::int64_t, crypto::SpaceKeys> space_epochs(std::string_view space) const;

  std::optional<crypto::DocKeys> doc_key(std::string_view doc, std::int64_t kv) const;
  // The document's keys of the highest key version held.
  std::optional<crypto::DocKeys> latest_doc_key(std::string_view doc) const;
  void put_doc(crypto::DocKeys keys);
  // Forgets one version's keys: learnt by a write that was rolled back, they
  // are opened and stored again by the next list that brings them.
  void forget_doc_key(std::string_view doc, std::int64_t kv);
  // Stores a document key made on this device (kind "doc", sealed), then
  // caches it: a key the server may hold is never only in memory. A failed
  // store is returned and nothing is cached.
  Result<void> add_doc_key(account::AccountStore& store, const std::string& doc, std::int64_t kv,
                           const crypto::Key32& dk);
  // Stores space keys sealed in the key store, then caches them: a failed
  // store is returned and nothing is cached.
  Result<void> keep_space_key(account::AccountStore& store, const crypto::SpaceKeys& keys);
  // The highest key version held for the document.
  std::optional<std::int64_t> latest_doc_version(std::string_view doc) const;
  // Every key version held for the document, ascending.
  std::vector<crypto::DocKeys> all_doc_keys(std::string_view doc) const;
  // The epochs of the space keys a document's key versions were sealed
  // under in the space the document lives in, as their opened records
  // say. A version replaced by one of a newer epoch was retired when that
  // epoch began: a change sealed with it and taken at a later roster
  // position is refused.
  struct DocEpochs {
    std::string space;
    std::map<std::int64_t, std::int64_t> by_version;
    bool operator==(const DocEpochs&) const = default;
  };
  // Records the epoch of a version; an entry of another space (the
  // document moved) is replaced.
  void note_doc_epoch(std::string_view space, std::string_view doc, std::int64_t kv, std::int64_t epoch);
  std::optional<std::int64_t> doc_epoch(std::string_view space, std::string_view doc, std::int64_t kv) const;
  std::optional<DocEpochs> doc_epochs(std::string_view doc) const;
  void put_doc_epochs(std::string_view doc, DocEpochs epochs);
  // The epoch that retired version `kv` of the document in `space`: the
  // lowest epoch of a later version that is above the version's own. None
  // while no such version is known.
  std::optional<std::int64_t> retired_in(std::string_view space, std::string_view doc, std::int64_t kv) const;

  // Forgets every key of a space removed locally (its document keys stay:
  // a document may live on in another space).
  void drop_space(std::string_view space);

  // The stored rows (kind "space": ref space id, ver epoch; kind "doc": ref
  // document id, ver key version); rows whose key is not 32 bytes are skipped.
  void load(const std::vector<crypto::OpenedKeyRow>& rows);

  // The lookup the change and snapshot checks take.
  crypto::DocKeyLookup doc_lookup() const;

 private:
  mutable std::mutex space_mu_;
  std::map<std::string, std::map<std::int64_t, crypto::SpaceKeys>, std::less<>> spaces_;
  mutable std::mutex doc_mu_;
  std::map<std::pair<std::string, std::int64_t>, crypto::DocKeys> docs_;
  std::map<std::string, DocEpochs, std::less<>> doc_epochs_;
};

// The epochs a space's answer taught (ascending), or why its check failed.
using SpaceKeysChecked = Checked<std::vector<std::int64_t>, std::string>;

// Checks, stores and caches the key material of one space's answer: the
// envelopes meant for `me` are opened; an epoch whose predecessor is held is
// taken only when its chain link opens to exactly that key; older epochs are
// learnt through the chain where it opens. A failed check caches and stores
// nothing. The learnt keys are stored sealed through `store` before they are
// cached: a failed store is the error, and nothing is cached, so that the
// next attempt fetches and stores them again rather than hold them only in
// memory.
Result<SpaceKeysChecked> install_space_keys(KeyCache& cache, account::AccountStore& store, const crypto::UserKeys& me,
                                            std::string_view space, const proto::SpaceKeysResponse& answer);

// Opens the document key records of one document of `space` with the cached
// space keys of each record's epoch (records of an epoch not held are skipped; versions
// already cached, with their epoch in this space known, are skipped unless
// `reopen`), caches them with their epochs and stores the new keys. The
// first record that does not open ends it with its error; the keys opened
// before it are stored all the same. A failed store is returned and leaves
// the document's keys in the cache as they were.
// The caller holds the repository lock (the store is written through it).
Result<void> install_doc_keys(KeyCache& cache, crypto::KeyStoreTable& table, std::string_view space,
                              std::string_view doc, const std::vector<proto::KeyRecord>& records, bool reopen);
// One document key record opened under the space key of its epoch, and
// the keys derived from what it opened; pure, so a list's records can be
// opened on other threads before open_doc_keys takes them in order.
struct OpenedKeyRecord {
  crypto::CryptoResult<crypto::Key32> dk;
  std::optional<crypto::CryptoResult<crypto::DocKeys>> keys;  // when `dk` opened
};
OpenedKeyRecord open_key_record(const crypto::SpaceKeys& space, std::string_view doc, const proto::KeyRecord& record);
// The records of one document that open_doc_keys would open with the cache
// as it is now, opened under `epochs` (the space's keys by epoch, as the
// cache holds them), by record index; none for the others.
std::vector<std::optional<OpenedKeyRecord>> open_key_records(const KeyCache& cache,
                                                             const std::map<std::int64_t, crypto::SpaceKeys>& epochs,
                                                             std::string_view doc,
                                                             const std::vector<proto::KeyRecord>& records, bool reopen);

// The same without the store: the rows of the keys it cached are added to
// `rows` for the caller to store (a document list stores those of all its
// documents at once), also when a later record fails. A caller whose store
// fails forgets those keys (KeyCache::forget_doc_key). `opened`, when
// given, holds records opened ahead (open_key_records), by record index:
// those are taken as they are, the others opened here.
Result<void> open_doc_keys(KeyCache& cache, std::string_view space, std::string_view doc,
                           const std::vector<proto::KeyRecord>& records, bool reopen,
                           std::vector<crypto::KeyRowInput>& rows,
                           const std::vector<std::optional<OpenedKeyRecord>>* opened = nullptr);

}  // namespace plumwick::sync
