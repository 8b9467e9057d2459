// The hash maps of a sequence: the span index by actor, the child lists that
// no span end holds, the elements with an explicit right child and the marks'
// stamps. Only the sequence's own files read them (through `FugueSeq::maps`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_index.h"

namespace plumwick {

// An actor's counter index held out of line, never null but when moved
// from. Held in place, the first actor of a sequence (one per block of
// text) would make a table of about 1.7 KB, which the allocator serves
// only through its slow path for large chunks, after folding in every
// small chunk freed so far; boxed, the table takes a few hundred bytes.
template <class V>
class ActorIndex {
 public:
  ActorIndex() : index_(std::make_unique<CounterIndex<V>>()) {}
  ActorIndex(const ActorIndex& other) : index_(std::make_unique<CounterIndex<V>>(*other)) {}
  ActorIndex(ActorIndex&&) noexcept = default;
  ActorIndex& operator=(const ActorIndex& other) {
    if (this != &other) index_ = std::make_unique<CounterIndex<V>>(*other);
    return *this;
  }
  ActorIndex& operator=(ActorIndex&&) noexcept = default;

  CounterIndex<V>& operator*() { return *index_; }
  const CounterIndex<V>& operator*() const { return *index_; }
  CounterIndex<V>* operator->() { return index_.get(); }
  const CounterIndex<V>* operator->() const { return index_.get(); }

 private:
  std::unique_ptr<CounterIndex<V>> index_;
};

struct FugueMaps {
  // Per actor: each span's first counter -> span number.
  boost::unordered_flat_map<ActorId, ActorIndex<std::uint32_t>, std::hash<ActorId>> span_index;
  // The explicit children of elements inside a span (sorted by id).
  boost::unordered_flat_map<OpId, ChildList, std::hash<OpId>> right_children;
  boost::unordered_flat_map<OpId, ChildList, std::hash<OpId>> left_children;
  // Per actor: the counters of elements with an explicit right child.
  boost::unordered_flat_map<ActorId, ActorIndex<std::uint8_t>, std::hash<ActorId>> right_parents;
  boost::unordered_flat_set<Stamp, StampHash> mark_stamps;
};

}  // namespace plumwick
