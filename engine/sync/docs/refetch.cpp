/*
 * Turns a space's set of changes to fetch again into one JSON entry of the key-value store and
 * back. Loading skips what it cannot read, and saving trims the set and writes only when the
 * stored text differs. Changes made through add_refetch live in memory until save_refetch is
 * called.
 */
#include "engine/sync/docs/refetch.h"

#include <charconv>

#include "crdt/json/json.h"

namespace plumwick::sync {

namespace {

std::string refetch_key(std::string_view space) { return "sync2.refetch." + std::string(space); }

std::optional<std::int64_t> position(std::string_view text) {
  std::int64_t seq = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seq);
  // The whole text must be one positive number: "12" gives 12, while "", "12x", "0" and "-3" give
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size() || seq <= 0) return std::nullopt;
  return seq;
}

}  // namespace

std::set<std::string> Refetch::gap_docs() const {
  std::set<std::string> out;
  for (const auto& [seq, item] : changes)
    if (item.gap) out.insert(item.doc);
  return out;
}

Refetch load_refetch(repo::Repo& repo, std::string_view space) {
  Refetch out;
  const std::optional<std::string> text = repo.kv_get(refetch_key(space));
  if (!text) return out;
  auto parsed = json::parse(*text);
  const json::Object* o = parsed ? parsed->as_object() : nullptr;
  if (!o) return out;
  for (const json::Member& m : *o) {
    const auto seq = position(m.key());
    const json::Object* item = m.value.as_object();
    if (!seq || !item) continue;
    const json::Value* doc = item->find("doc");
    const json::Value* tries = item->find("tries");
    const json::Value* gap = item->find("gap");
    // An entry without a document or a count is dropped alone; a missing gap reads as false.
    if (!doc || !doc->string_ptr() || !tries || !tries->as_i64()) continue;
    out.changes[*seq] = RefetchItem{*doc->string_ptr(), *tries->as_i64(), gap && gap->as_bool().value_or(false)};
  }
  return out;
}

// The set is taken by value, so trimming leaves the caller's copy whole. The map is ordered by
// position: of 502 changes, the two with the lowest positions go.
Result<void> save_refetch(repo::Repo& repo, std::string_view space, Refetch r) {
  while (r.changes.size() > kMaxRefetch) r.changes.erase(r.changes.begin());
  const std::string key = refetch_key(space);
  if (r.changes.empty()) {
    if (!repo.kv_get(key)) return {};
    return repo.kv_set(key, std::nullopt);
  }
  json::Object o;
  for (const auto& [seq, item] : r.changes)
    o.insert(std::to_string(seq), json::Object{{"doc", item.doc}, {"tries", item.tries}, {"gap", item.gap}});
  const std::string text = json::to_text(json::Value(std::move(o)));
  if (repo.kv_get(key) == text) return {};
  return repo.kv_set(key, text);
}

void add_refetch(Refetch& r, std::int64_t seq, std::string doc, bool gap) {
  // For a position kept already, only gap is replaced: two tries with gap true, added again with
  // gap false, stay two tries.
  auto [it, fresh] = r.changes.try_emplace(seq, RefetchItem{std::move(doc), 0, gap});
  if (!fresh) it->second.gap = gap;
}

}  // namespace plumwick::sync
