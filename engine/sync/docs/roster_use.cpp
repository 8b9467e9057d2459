/*
 * Keeps one pair of roster position and log position for each author, stored as a JSON entry per
 * space. The pairs are loaded, used by roster_seq_in_order to judge a change, raised by
 * note_roster_use, and stored again by save_roster_uses.
 */
#include "engine/sync/docs/roster_use.h"

#include "crdt/json/json.h"

namespace plumwick::sync {

namespace {

std::string roster_use_key(std::string_view space) { return "sync2.rosteruse." + std::string(space); }

}  // namespace

RosterUses load_roster_uses(repo::Repo& repo, std::string_view space) {
  RosterUses out;
  const std::optional<std::string> text = repo.kv_get(roster_use_key(space));
  if (!text) return out;
  auto parsed = json::parse(*text);
  const json::Object* o = parsed ? parsed->as_object() : nullptr;
  if (!o) return out;
  for (const json::Member& m : *o) {
    const json::Array* pair = m.value.as_array();
    // A malformed pair is skipped, which leaves its author without an entry, and
    // roster_seq_in_order then accepts that author's changes.
    if (!pair || pair->size() != 2) continue;
    const auto roster_seq = (*pair)[0].as_i64();
    const auto seq = (*pair)[1].as_i64();
    if (roster_seq && seq) out[m.key()] = RosterUse{*roster_seq, *seq};
  }
  return out;
}

Result<void> save_roster_uses(repo::Repo& repo, std::string_view space, const RosterUses& uses) {
  if (uses.empty()) {
    if (!repo.kv_get(roster_use_key(space))) return {};
    return repo.kv_set(roster_use_key(space), std::nullopt);
  }
  json::Object o;
  for (const auto& [user, use] : uses) o.insert(user, json::Array{json::Value(use.roster_seq), json::Value(use.seq)});
  const std::string text = json::to_text(json::Value(std::move(o)));
  const std::string key = roster_use_key(space);
  if (repo.kv_get(key) == text) return {};
  return repo.kv_set(key, text);
}

// With {7, 40} noted, a change at log position 41 naming roster position 5 is refused; one naming
// 7 passes, and so does one at log position 39 naming 5.
bool roster_seq_in_order(const RosterUses& uses, std::string_view user, std::int64_t roster_seq, std::int64_t seq) {
  auto it = uses.find(user);
  return it == uses.end() || seq <= it->second.seq || roster_seq >= it->second.roster_seq;
}

void note_roster_use(RosterUses& uses, const std::string& user, std::int64_t roster_seq, std::int64_t seq) {
  auto [it, fresh] = uses.try_emplace(user, RosterUse{roster_seq, seq});
  // Only a higher roster position replaces the pair: after {7, 40}, noting 7 at 45 changes
  // nothing, while 9 at 50 gives {9, 50}.
  if (!fresh && roster_seq > it->second.roster_seq) it->second = RosterUse{roster_seq, seq};
}

}  // namespace plumwick::sync
