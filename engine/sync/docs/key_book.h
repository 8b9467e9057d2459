// The space and document keys the document push and the history read: the
// rows of the local key store, opened once, with the keys this device adds
// (a new document's key is stored before the server hears of it, so a key
// the server holds is never only in memory). Guarded by its own mutex,
// never held together with the repository lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/space_keys.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::docs {

class KeyBook {
 public:
  // Reads every stored space and document key (one hold of the lock).
  static Result<std::shared_ptr<KeyBook>> load(account::AccountStore& store);

  std::optional<crypto::DocKeys> doc_keys(std::string_view doc_id, std::int64_t kv) const;
  // The keys of the space's highest known epoch.
  std::optional<crypto::SpaceKeys> newest_space_keys(std::string_view space_id) const;
  std::optional<crypto::SpaceKeys> space_keys(std::string_view space_id, std::int64_t epoch) const;

  // Stores a document key (kind "doc") and keeps it; a stored failure is
  // returned and nothing is kept.
  Result<void> add_doc_key(account::AccountStore& store, const std::string& doc_id, std::int64_t kv,
                           const crypto::Key32& dk);
  void add_space_keys(crypto::SpaceKeys keys);

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::int64_t>, crypto::Key32, std::less<>> docs_;
  std::map<std::string, std::map<std::int64_t, crypto::SpaceKeys>, std::less<>> spaces_;
};

}  // namespace plumwick::sync::docs
