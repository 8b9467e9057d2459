/*
 * Keeps one counter per actor in a sorted flat list, found by binary search. Writers go through
 * `slot`, which inserts at the place the search gives, so the order every lookup relies on holds.
 */
#include "crdt/doc/version_vector.h"

#include <algorithm>

namespace plumwick {

std::vector<VersionVector::Entry>::iterator VersionVector::find_slot(ActorId actor) {
  return std::lower_bound(entries_.begin(), entries_.end(), actor,
                          [](const Entry& e, ActorId a) { return e.first < a; });
}

std::vector<VersionVector::Entry>::const_iterator VersionVector::find_slot(ActorId actor) const {
  return std::lower_bound(entries_.begin(), entries_.end(), actor,
                          [](const Entry& e, ActorId a) { return e.first < a; });
}

std::int64_t VersionVector::get(ActorId actor) const {
  auto it = find_slot(actor);
  return it == entries_.end() || it->first != actor ? 0 : it->second;
}

VersionVector::Entry& VersionVector::slot(ActorId actor, std::int64_t initial) {
  // Changes mostly come in runs of one actor's: its entry is often the last.
  if (!entries_.empty() && entries_.back().first == actor) return entries_.back();
  auto it = find_slot(actor);
  // Inserting may move the entries, so a reference returned earlier must not be used after this.
  if (it == entries_.end() || it->first != actor) it = entries_.insert(it, Entry{actor, initial});
  return *it;
}

void VersionVector::raise(ActorId actor, std::int64_t ctr) {
  // A new entry already starts at `ctr`; the test matters for an existing one: 5 raised to 3 stays
  // 5.
  Entry& e = slot(actor, ctr);
  if (e.second < ctr) e.second = ctr;
}

json::Value VersionVector::to_json() const {
  json::Object o;
  for (const auto& [actor, ctr] : entries_)
    if (ctr > 0) o.insert(actor.to_string(), ctr);
  return json::Value(std::move(o));
}

VersionVector VersionVector::from_json(const json::Value& value) {
  VersionVector vv;
  const json::Object* o = value.as_object();
  if (!o) return vv;
  for (const json::Member& m : *o) {
    auto actor = ActorId::parse(m.key());
    auto ctr = m.value.as_i64();
    // Should two keys parse to one actor, the later counter stands, even a lower one: 7 then 4
    // leaves 4.
    if (actor && ctr && *ctr > 0) vv.slot(*actor, *ctr).second = *ctr;
  }
  return vv;
}

}  // namespace plumwick
