// A list of element ids held as runs of consecutive counters of one actor.
//
// Text typed by one actor is a run of consecutive counters, and so, nearly
// always, is a stretch deleted from it: kept as runs, such a list of any
// length takes one run, held in place, where a list of ids would take memory
// of its own and grow with every keystroke. The list keeps its ids' order
// (a run goes on only with the next counter of its actor) and reads like a
// list of ids.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "crdt/sequence/fugue.h"
#include "crdt/units/ids.h"

namespace plumwick {

class ElementIds {
 public:
  ElementIds() = default;
  // The ids of `ids`, in their order.
  ElementIds(const std::vector<OpId>& ids) {
    for (const OpId& id : ids) push_back(id);
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OpId;
    using difference_type = std::ptrdiff_t;
    using pointer = const OpId*;
    using reference = OpId;

    const_iterator() = default;
    const_iterator(const IdRange* run, const IdRange* end, std::int64_t ctr) : run_(run), end_(end), ctr_(ctr) {}
    OpId operator*() const { return OpId{run_->actor, ctr_}; }
    const_iterator& operator++() {
      if (ctr_ != run_->to)
        ++ctr_;
      else if (++run_ != end_)
        ctr_ = run_->from;
      else
        ctr_ = 0;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // Past the last run, the counter is 0 (no element has it).
    bool operator==(const const_iterator& o) const { return run_ == o.run_ && ctr_ == o.ctr_; }

   private:
    const IdRange* run_ = nullptr;
    const IdRange* end_ = nullptr;
    std::int64_t ctr_ = 0;
  };

  const_iterator begin() const {
    return runs_.empty() ? end() : const_iterator(runs_.data(), runs_.data() + runs_.size(), runs_.front().from);
  }
  const_iterator end() const { return const_iterator(runs_.data() + runs_.size(), runs_.data() + runs_.size(), 0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  OpId front() const { return OpId{runs_.front().actor, runs_.front().from}; }
  OpId back() const { return OpId{runs_.back().actor, runs_.back().to}; }

  void push_back(OpId id) { append(id.actor, id.ctr, 1); }
  // The `n` ids of `actor` from counter `from` on.
  void append(ActorId actor, std::int64_t from, std::int64_t n) {
    if (n <= 0) return;
    if (!runs_.empty() && runs_.back().actor == actor && runs_.back().to < from && from - runs_.back().to == 1)
      runs_.back().to = from + (n - 1);
    else
      runs_.push_back(IdRange{actor, from, from + (n - 1)});
    size_ += static_cast<std::size_t>(n);
  }
  void clear() {
    runs_.clear();
    size_ = 0;
  }

  // The runs, in the list's order.
  std::span<const IdRange> runs() const { return {runs_.data(), runs_.size()}; }
  std::vector<OpId> to_vector() const { return std::vector<OpId>(begin(), end()); }

  // Runs are as long as they can be, so two equal lists hold equal runs.
  bool operator==(const ElementIds& o) const {
    return size_ == o.size_ && std::equal(runs_.begin(), runs_.end(), o.runs_.begin(), o.runs_.end());
  }

 private:
  boost::container::small_vector<IdRange, 1> runs_;
  std::size_t size_ = 0;
};

namespace fugue {

// The ids of the visible elements [from, to), in document order: as
// `ids_between`, held as runs.
ElementIds id_runs_between(const FugueSeq& seq, std::int64_t from, std::int64_t to);

}  // namespace fugue

}  // namespace plumwick
