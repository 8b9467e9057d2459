// Helpers shared by the sequence's implementation files (not a public header).
#pragma once

#include <cstdint>
#include <limits>

#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_maps.h"

namespace plumwick::fugue::detail {

// The largest counter an element may carry.
inline constexpr std::int64_t kMaxCtr = std::numeric_limits<std::int64_t>::max();
inline constexpr std::uint32_t kNoPending = 0xffffffffu;
// The most characters FugueSeq::chars may hold (its offsets are 32-bit).
inline constexpr std::size_t kMaxChars = 0xffffffffu;


// find_span, with the span found last checked here first.
inline std::optional<std::uint32_t> find_span_near(const FugueSeq& seq, OpId id) {
  if (const auto h = seq.find_hint; h < seq.spans.size()) {
    const Span& s = seq.spans[h];
    if (s.actor == id.actor && id.ctr >= s.start && id.ctr <= s.last()) return h;
  }
  return find_span(seq, id);
}

// The explicit right children of element `id` of span x, or null.
inline const ChildList* right_children_of(const FugueSeq& seq, std::uint32_t x, OpId id) {
  const Span& s = seq.spans[x];
  if (id.ctr == s.last()) return s.right_list == Span::kNoList ? nullptr : &seq.child_lists[s.right_list];
  const auto& children = seq.maps.get().right_children;
  if (children.empty()) return nullptr;
  auto it = children.find(id);
  return it == children.end() ? nullptr : &it->second;
}
// The left children of element `id` of span x, or null.
inline const ChildList* left_children_of(const FugueSeq& seq, std::uint32_t x, OpId id) {
  const Span& s = seq.spans[x];
  if (id.ctr == s.start) return s.left_list == Span::kNoList ? nullptr : &seq.child_lists[s.left_list];
  const auto& children = seq.maps.get().left_children;
  if (children.empty()) return nullptr;
  auto it = children.find(id);
  return it == children.end() ? nullptr : &it->second;
}
// The list that holds (or will hold) the children of element `id` of span x
// on `side`.
inline ChildList& child_list(FugueSeq& seq, std::uint32_t x, OpId id, Side side) {
  Span& s = seq.spans[x];
  const bool right = side == Side::right;
  if (id.ctr == (right ? s.last() : s.start)) {
    std::uint32_t& list = right ? s.right_list : s.left_list;
    if (list == Span::kNoList) {
      list = static_cast<std::uint32_t>(seq.child_lists.size());
      seq.child_lists.emplace_back();
    }
    return seq.child_lists[list];
  }
  FugueMaps& maps = seq.maps.get();
  return (right ? maps.right_children : maps.left_children)[id];
}

void rebuild_fenwick(const FugueSeq& seq);
// Patches the trees after the group at `position` gave its second half (sums
// `dlen`, `dvis`, `dutf16`) to a new group entered right after it in the
// order. The trees must hold no sums held back; stale trees stay stale.
void insert_fenwick_group(const FugueSeq& seq, std::uint32_t position, std::int64_t dlen, std::int64_t dvis,
                          std::int64_t dutf16);
// Adds the sums held back for one group to the trees.
void flush_fenwick(const FugueSeq& seq);
inline void ensure_fenwick(const FugueSeq& seq) {
  if (seq.fen_stale)
    rebuild_fenwick(seq);
  else if (seq.fen_pending != kNoPending)
    flush_fenwick(seq);
}
// Sum of group len / visible over the first `position` groups of the order.
std::int64_t prefix_len(const FugueSeq& seq, std::uint32_t position);
std::int64_t prefix_visible(const FugueSeq& seq, std::uint32_t position);
std::int64_t prefix_utf16(const FugueSeq& seq, std::uint32_t position);
// Index of span `x` in the spans of its group; stops the program when absent.
std::size_t index_in_group(const FugueSeq& seq, std::uint32_t x);
// Number of deleted offsets in [0, k) of a span.
std::int64_t deleted_before(const Span& s, std::int64_t k);
// Offset of the (i+1)-th visible element of a span.
std::int64_t nth_visible(const Span& s, std::int64_t i);
// Drops the caches of runs and snapshot records (most edits find them
// already dropped).
void drop_caches(FugueSeq& seq);
inline void mark_stale(FugueSeq& seq) {
  if (seq.runs_cache || seq.snapshot_cache || seq.snapshot_text_cache) drop_caches(seq);
}

}  // namespace plumwick::fugue::detail
