/*
 * Holds opened document and space keys in memory and answers lookups from them under one mutex.
 * Loading copies the stored rows out under the repository lock and derives from them after that
 * hold has ended. Document keys are kept raw and their working keys derived at each lookup, while
 * space keys are kept already derived, by space and epoch. A new document key goes to the store
 * first and to memory second.
 */
#include "engine/sync/docs/key_book.h"

#include "engine/crypto/key_store.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/key_store.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::sync::docs {

// Only a failed read of the rows fails the load. The new book is not shared yet, so docs_ is
// filled here without the mutex.
Result<std::shared_ptr<KeyBook>> KeyBook::load(account::AccountStore& store) {
  auto book = std::make_shared<KeyBook>();
  std::vector<crypto::OpenedKeyRow> rows;
  PW_TRY(store.with_repo([&](repo::Repo& r) -> Result<void> {
    rows = PW_TRY(repo::load_local_keys(r));
    return {};
  }));
  for (const crypto::OpenedKeyRow& row : rows) {
    // A row of any other length cannot become a Key32; it is passed over and the remaining rows
    // still load.
    if (row.plaintext.size() != 32) continue;
    const crypto::Key32 key(row.plaintext.bytes());
    if (row.kind == "doc") {
      book->docs_.insert_or_assign(std::pair{row.ref, row.ver}, key);
    } else if (row.kind == "space") {
      // A space row whose derivation fails is left out, so later lookups of that epoch find
      // nothing.
      if (auto keys = crypto::team::derive_space_keys(row.ref, row.ver, key.bytes())) book->add_space_keys(std::move(*keys));
    }
  }
  return book;
}

// The raw key is copied out under the mutex and the derivation runs after its release, so other
// lookups need not wait for it. An unknown key and a failed derivation both give nullopt.
std::optional<crypto::DocKeys> KeyBook::doc_keys(std::string_view doc_id, std::int64_t kv) const {
  std::optional<crypto::Key32> dk;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(std::pair{std::string(doc_id), kv});
    if (it == docs_.end()) return std::nullopt;
    dk = it->second;
  }
  auto keys = crypto::derive_doc_keys(doc_id, kv, dk->bytes());
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

std::optional<crypto::SpaceKeys> KeyBook::newest_space_keys(std::string_view space_id) const {
  std::lock_guard lock(mu_);
  auto it = spaces_.find(space_id);
  if (it == spaces_.end() || it->second.empty()) return std::nullopt;
  // The inner map is ordered by epoch, so its last entry is the highest: with epochs 1, 2 and 5
  // this returns 5.
  return it->second.rbegin()->second;
}

std::optional<crypto::SpaceKeys> KeyBook::space_keys(std::string_view space_id, std::int64_t epoch) const {
  std::lock_guard lock(mu_);
  auto it = spaces_.find(space_id);
  if (it == spaces_.end()) return std::nullopt;
  auto e = it->second.find(epoch);
  if (e == it->second.end()) return std::nullopt;
  return e->second;
}

Result<void> KeyBook::add_doc_key(account::AccountStore& store, const std::string& doc_id, std::int64_t kv,
                                  const crypto::Key32& dk) {
  // The store comes first: if there is no local key or the write fails, PW_TRY returns before
  // docs_ is touched. The repository lock is released before mu_ is taken.
  PW_TRY(store.with_repo([&](repo::Repo& r) -> Result<void> {
    if (!r.local_key()) return err(std::string(crypto::kNoLocalKey));
    store::WorkspaceKeyStore table(r.db(), &*r.local_key());
    std::vector<crypto::KeyRowInput> rows;
    rows.push_back({"doc", doc_id, kv, crypto::SecretBytes(dk.bytes())});
    return crypto::key_store_put(table, rows);
  }));
  std::lock_guard lock(mu_);
  docs_.insert_or_assign(std::pair{doc_id, kv}, dk);
  return {};
}

void KeyBook::add_space_keys(crypto::SpaceKeys keys) {
  std::lock_guard lock(mu_);
  auto& epochs = spaces_[keys.space_id()];
  // Keys already held for this epoch are replaced. std::move is only a cast here, so epoch() still
  // reads an intact object.
  epochs.insert_or_assign(keys.epoch(), std::move(keys));
}

}  // namespace plumwick::sync::docs
