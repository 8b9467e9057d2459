// The hash maps of a sequence: the span index by actor, the child lists that
// no span end holds, the elements with an explicit right child and the marks'
// stamps. Only the sequence's own files read them (through `FugueSeq::maps`).
#pragma once

#include <cstdint>
#include <functional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_index.h"

namespace plumwick {

struct FugueMaps {
  // Per actor: each span's first counter -> span number.
  boost::unordered_flat_map<ActorId, CounterIndex<std::uint32_t>, std::hash<ActorId>> span_index;
  // The explicit children of elements inside a span (sorted by id).
  boost::unordered_flat_map<OpId, ChildList, std::hash<OpId>> right_children;
  boost::unordered_flat_map<OpId, ChildList, std::hash<OpId>> left_children;
  // Per actor: the counters of elements with an explicit right child.
  boost::unordered_flat_map<ActorId, CounterIndex<std::uint8_t>, std::hash<ActorId>> right_parents;
  boost::unordered_flat_set<Stamp, StampHash> mark_stamps;
};

}  // namespace plumwick
