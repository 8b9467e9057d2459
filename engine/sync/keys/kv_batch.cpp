/*
 * Serves key-value entries from memory after one bulk read, and writes them straight through or
 * holds them for write_held. In known_, a key that is not there has not been looked up, while one
 * mapped to none is known to be absent from the store.
 */
#include "engine/sync/keys/kv_batch.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"

namespace plumwick::sync {

void KvBatch::read(std::string_view family, const std::vector<std::string>& ids) {
  auto found = repo::rows::kv_of_ids(*repo_, family, ids);
  if (!found) return;
  const std::string prefix(family);
  known_.reserve(known_.size() + ids.size());
  // Every id is first marked absent, then the rows found overwrite that, so get does not ask the
  // store again for ids without a row.
  for (const std::string& id : ids) known_.try_emplace(prefix + id, std::nullopt);
  for (auto& [id, value] : *found) known_.insert_or_assign(prefix + id, std::move(value));
}

std::optional<std::string> KvBatch::get(std::string_view key) {
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  std::optional<std::string> value = repo_->kv_get(key);
  known_.emplace(std::string(key), value);
  return value;
}

Result<void> KvBatch::set(std::string_view key, const std::optional<std::string>& value) {
  if (holding_) {
    known_.insert_or_assign(std::string(key), value);
    held_.insert_or_assign(std::string(key), value);
    return {};
  }
  // Forgotten first: should the write fail part way, the store is asked again.
  known_.erase(std::string(key));
  PW_TRY(repo_->kv_set(key, value));
  known_.insert_or_assign(std::string(key), value);
  return {};
}

Result<void> KvBatch::write_held() {
  std::map<std::string, std::optional<std::string>, std::less<>> held = std::move(held_);
  // A moved-from map has no guaranteed content, so it is cleared; a failed batch is not retried by
  // the next call.
  held_.clear();
  std::vector<store::KvEntry> puts;
  Result<void> done;
  for (auto& [key, value] : held)
    if (value) puts.emplace_back(key, *value);
    else if (done) done = repo_->kv_set(key, std::nullopt);
  if (done) done = repo::rows::kv_put_many(*repo_, puts);
  if (!done)
    for (const auto& [key, value] : held) known_.erase(key);
  return done;
}

}  // namespace plumwick::sync
