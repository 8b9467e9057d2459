/*
 * Turns each mark's anchors into a half-open range [s, e) of full positions, sorts the ranges by
 * start and sweeps them forward with one heap per mark name. The entries point into `seq.marks`,
 * so the sequence must outlive the sweep and keep its marks in place. Queries move `next_` and the
 * heaps on for good, hence the rising positions.
 */
#include "crdt/sequence/mark_sweep.h"

#include <algorithm>

#include "common/panic.h"

namespace plumwick::fugue {

namespace {

std::int64_t anchor_position(const FugueSeq& seq, const Anchor& a) {
  if (a.id == kEndSentinel) return seq.len;
  auto p = full_index_of(seq, a.id);
  if (!p) panic("marca con ancla desconocida");
  return *p + (a.after ? 1 : 0);
}

}  // namespace

MarkSweep::MarkSweep(const FugueSeq& seq) {
  entries_.reserve(seq.marks.size());
  for (const Mark& m : seq.marks) {
    const std::int64_t s = anchor_position(seq, m.start);
    const std::int64_t e = anchor_position(seq, m.end);
    // An empty or inverted range holds no element, so s = e = 4 is dropped here and adds nothing
    // to `bounds()`.
    if (s < e) entries_.push_back({s, e, &m});
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.s < b.s; });
}

MarkMap MarkSweep::at(std::int64_t p) {
  while (next_ < entries_.size() && entries_[next_].s <= p) {
    const Entry& en = entries_[next_++];
    heaps_.try_emplace(en.mark->name, later).first->second.push(en);
  }
  MarkMap out;
  // An ended mark below the top may stay in its heap: it is popped when it surfaces, before it can
  // be chosen.
  for (auto& [name, heap] : heaps_) {
    while (!heap.empty() && heap.top().e <= p) heap.pop();
    if (!heap.empty() && !heap.top().mark->value.is_null()) out.emplace(std::string(name), heap.top().mark->value);
  }
  return out;
}

std::vector<std::int64_t> MarkSweep::bounds() const {
  std::vector<std::int64_t> out;
  out.reserve(entries_.size() * 2);
  for (const Entry& en : entries_) {
    out.push_back(en.s);
    out.push_back(en.e);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace plumwick::fugue
