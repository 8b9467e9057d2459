// The version vector of a document's merge state.
//
// For each actor the highest counter seen. This is not a gap-free prefix: a
// change that arrives after a later change of its actor is ignored, so
// callers deliver each actor's changes in counter order (see
// `MergeState::leaves_gap`). The entries are kept in actor order in one flat
// list: a document has few actors, and every applied change looks its own up.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/units/ids.h"

namespace plumwick {

class VersionVector {
 public:
  // 0 for an actor never seen.
  std::int64_t get(ActorId actor) const;
  // Raises the entry of `actor` to `ctr` (never lowers it).
  void raise(ActorId actor, std::int64_t ctr);
  // The counter of `actor`, added as 0 when it has none, for a merge to look
  // the actor up once and raise it in place (never to lower it). The last
  // entry, the actor of a run of changes, is found without a call.
  std::int64_t& counter_of(ActorId actor) {
    if (!entries_.empty() && entries_.back().first == actor) return entries_.back().second;
    return slot(actor, 0).second;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // {actor text: counter}, ascending by actor, counters of 0 or less left out.
  json::Value to_json() const;
  // Never fails: a non-object gives the empty vector; members that are not
  // (actor text, integer > 0) are skipped.
  static VersionVector from_json(const json::Value& value);

  bool operator==(const VersionVector&) const = default;

 private:
  using Entry = std::pair<ActorId, std::int64_t>;
  std::vector<Entry>::iterator find_slot(ActorId actor);
  std::vector<Entry>::const_iterator find_slot(ActorId actor) const;
  // The entry of `actor`, added with `initial` when it has none.
  Entry& slot(ActorId actor, std::int64_t initial);

  std::vector<Entry> entries_;  // ascending by actor
};

}  // namespace plumwick
