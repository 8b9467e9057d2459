// Helpers for the sequence tests.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crdt/sequence/fugue.h"

namespace plumwick::testutil {

inline std::vector<char32_t> cps(std::string_view utf8) { return *utf::decode(utf8); }

inline std::string text_of(const FugueSeq& seq) {
  auto p = fugue::plain_text(seq);
  return utf::encode(std::span<const char32_t>(p.data(), p.size()));
}

// Every element id in document order, tombstones included.
inline std::vector<OpId> all_ids(const FugueSeq& seq) {
  std::vector<OpId> out;
  for (auto g : seq.order)
    for (auto x : seq.groups[g].spans)
      for (std::int64_t k = 0; k < seq.spans[x].len; ++k) out.push_back({seq.spans[x].actor, seq.spans[x].start + k});
  return out;
}

// Checks the sums at the three levels, group membership and positions.
inline ::testing::AssertionResult consistent(const FugueSeq& seq) {
  std::int64_t len = 0, vis = 0;
  // Each text span's slot in the character buffer: no two may share one.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
  for (std::size_t p = 0; p < seq.order.size(); ++p) {
    const auto& g = seq.groups[seq.order[p]];
    if (g.position != p) return ::testing::AssertionFailure() << "position of group " << seq.order[p];
    if (g.spans.empty() || g.spans.size() > 64) return ::testing::AssertionFailure() << "group size " << g.spans.size();
    std::int64_t gl = 0, gv = 0, ga = 0;
    for (auto x : g.spans) {
      const auto& s = seq.spans[x];
      if (s.group != seq.order[p]) return ::testing::AssertionFailure() << "span group";
      std::int64_t dv = 0, da = 0;
      for (std::int64_t k = 0; k < s.len; ++k) {
        dv += !s.is_deleted(k);
        if (!s.is_embed() && !s.is_deleted(k)) da += utf::is_astral(seq.char_at(s, k));
      }
      if (!s.is_embed()) {
        if (s.len > s.chars_room || std::size_t{s.chars_at} + s.chars_room > seq.chars.size())
          return ::testing::AssertionFailure() << "chars slot";
        slots.emplace_back(s.chars_at, s.chars_room);
      }
      if (dv != s.visible || da != s.visible_astral) return ::testing::AssertionFailure() << "span sums";
      gl += s.len, gv += s.visible, ga += s.visible_astral;
    }
    if (gl != g.len || gv != g.visible || ga != g.visible_astral) return ::testing::AssertionFailure() << "group sums";
    len += gl, vis += gv;
  }
  if (len != seq.len || vis != seq.visible) return ::testing::AssertionFailure() << "sequence sums";
  // Trees in use answer every prefix as the groups add up (sums held back
  // for one group included).
  if (!seq.fen_stale) {
    const std::size_t n = seq.order.size();
    if (seq.fen_len.size() != n + 1 || seq.fen_visible.size() != n + 1 || seq.fen_utf16.size() != n + 1)
      return ::testing::AssertionFailure() << "tree size";
    std::int64_t pl = 0, pv = 0, pu = 0;
    for (std::size_t p = 1; p <= n; ++p) {
      const auto& g = seq.groups[seq.order[p - 1]];
      pl += g.len, pv += g.visible, pu += g.visible + g.visible_astral;
      std::int64_t tl = 0, tv = 0, tu = 0;
      for (std::size_t i = p; i > 0; i &= i - 1) tl += seq.fen_len[i], tv += seq.fen_visible[i], tu += seq.fen_utf16[i];
      if (seq.fen_pending < p) tl += seq.pending_len, tv += seq.pending_visible, tu += seq.pending_utf16;
      if (tl != pl || tv != pv || tu != pu) return ::testing::AssertionFailure() << "tree prefix " << p;
    }
  }
  std::sort(slots.begin(), slots.end());
  for (std::size_t i = 1; i < slots.size(); ++i)
    if (std::size_t{slots[i - 1].first} + slots[i - 1].second > slots[i].first)
      return ::testing::AssertionFailure() << "chars slots overlap at " << slots[i].first;
  if (fugue::plain_text(seq).size() != static_cast<std::size_t>(seq.visible))
    return ::testing::AssertionFailure() << "visible text";
  return ::testing::AssertionSuccess();
}

// A plain tree of elements, ordered by the definition: each element is
// preceded by its left children and followed by its right children (each with
// its subtree), siblings by ascending id, root left children before root
// right children.
class ReferenceTree {
 public:
  void add(OpId id, std::optional<OpId> origin, Side side, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k) {
      OpId e{id.actor, id.ctr + k};
      auto parent = k == 0 ? origin : std::optional<OpId>(OpId{id.actor, id.ctr + k - 1});
      auto s = k == 0 ? side : Side::right;
      auto& kids = parent ? children_[*parent] : root_;
      auto& v = s == Side::left ? kids.first : kids.second;
      v.insert(std::upper_bound(v.begin(), v.end(), e), e);
    }
  }

  std::vector<OpId> order() const {
    std::vector<OpId> out;
    // Explicit stack: typing makes very deep right chains.
    struct Frame {
      std::optional<OpId> node;
      int stage;  // 0: left children next, 1: emit, 2: right children
      std::size_t i;
    };
    std::vector<Frame> stack{{std::nullopt, 0, 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Kids* kids = &root_;
      if (f.node) {
        auto it = children_.find(*f.node);
        kids = it == children_.end() ? &empty_ : &it->second;
      }
      if (f.stage == 0) {
        if (f.i < kids->first.size()) {
          OpId c = kids->first[f.i++];
          stack.push_back({c, 0, 0});
          continue;
        }
        f.stage = 1;
        f.i = 0;
      }
      if (f.stage == 1) {
        if (f.node) out.push_back(*f.node);
        f.stage = 2;
      }
      if (f.i < kids->second.size()) {
        OpId c = kids->second[f.i++];
        stack.push_back({c, 0, 0});
        continue;
      }
      stack.pop_back();
    }
    return out;
  }

 private:
  using Kids = std::pair<std::vector<OpId>, std::vector<OpId>>;
  Kids root_, empty_;
  std::map<OpId, Kids> children_;
};

}  // namespace plumwick::testutil
