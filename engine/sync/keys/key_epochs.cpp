/*
 * Turns a document's version epochs into a small JSON entry and back, so that KeyCache::retired_in
 * can still answer after a restart. Loading fills the cache from all entries; saving reads the
 * cache and writes one document's entry through a KvBatch. Both work on a document's whole entry,
 * not on single versions.
 */
#include "engine/sync/keys/key_epochs.h"

#include <charconv>

#include "crdt/json/json.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"

namespace plumwick::sync {

namespace {

constexpr std::string_view kPrefix = "kvepochs.";

std::optional<KeyCache::DocEpochs> read_entry(std::string_view text) {
  auto parsed = json::parse(text);
  const json::Object* o = parsed ? parsed->as_object() : nullptr;
  if (!o) return std::nullopt;
  const json::Value* space = o->find("space");
  const json::Value* versions = o->find("v");
  if (!space || !space->as_string() || !versions || !versions->as_object()) return std::nullopt;
  KeyCache::DocEpochs out;
  out.space = std::string(*space->as_string());
  for (const json::Member& m : *versions->as_object()) {
    std::int64_t v = 0;
    const std::string_view key = m.key();
    const auto [end, fault] = std::from_chars(key.data(), key.data() + key.size(), v);
    const auto epoch = m.value.as_i64();
    // The end check refuses a name such as "12x", where from_chars reads 12 and stops without a
    // fault. One bad member rejects the whole entry, as a partial one could hide the epoch that
    // retired a version.
    if (fault != std::errc() || end != key.data() + key.size() || !epoch) return std::nullopt;
    out.by_version[v] = *epoch;
  }
  return out;
}

}  // namespace

void load_key_epochs(repo::Repo& repo, KeyCache& cache) {
  // put_doc_epochs replaces what the cache holds for the document, so epochs noted before loading
  // would be lost.
  for (const auto& [key, value] : repo::rows::sync_kv_prefix(repo, kPrefix))
    if (auto entry = read_entry(value)) cache.put_doc_epochs(std::string_view(key).substr(kPrefix.size()), std::move(*entry));
}

Result<void> save_key_epochs(repo::Repo& repo, const KeyCache& cache, std::string_view doc) {
  // A batch used just for this call does not hold writes, so the entry is written at once.
  KvBatch kv(repo);
  return save_key_epochs(kv, cache, doc);
}

Result<void> save_key_epochs(KvBatch& kv, const KeyCache& cache, std::string_view doc) {
  const std::optional<KeyCache::DocEpochs> epochs = cache.doc_epochs(doc);
  // No epochs noted means nothing to say; an entry already stored is left alone.
  if (!epochs) return {};
  json::Object versions;
  for (const auto& [v, epoch] : epochs->by_version) versions.insert(std::to_string(v), json::Value(epoch));
  json::Object o;
  o.insert("space", json::Value(epochs->space));
  o.insert("v", json::Value(std::move(versions)));
  const std::string text = json::to_text(json::Value(std::move(o)));
  const std::string key = std::string(kKeyEpochsFamily) + std::string(doc);
  // Versions are inserted in ascending order, so unchanged epochs give the same text and cost no
  // write. A missing entry never equals the text.
  if (kv.get(key) == text) return {};
  return kv.set(key, text);
}

}  // namespace plumwick::sync
