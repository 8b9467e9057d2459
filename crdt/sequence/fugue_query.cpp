// Position queries, local insert points, UTF-16 conversions and rich-text
// runs of the sequence CRDT.
#include <algorithm>
#include <bit>
#include <memory>

#include "common/panic.h"
#include "crdt/sequence/element_ids.h"
#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_internal.h"
#include "crdt/sequence/mark_sweep.h"

namespace plumwick::fugue {

using namespace detail;

namespace {

constexpr std::uint32_t kNoSpanIndex = 0xffffffffu;

// The group position holding the element at `index` counted by `fen` (len or
// visible), and the index left within that group.
std::pair<std::uint32_t, std::int64_t> descend(const FugueSeq& seq, const std::vector<std::int64_t>& fen,
                                               std::int64_t index) {
  const std::size_t n = seq.order.size();
  std::size_t pos = 0;
  for (std::size_t step = std::bit_floor(n); step; step >>= 1) {
    if (pos + step <= n && fen[pos + step] <= index) {
      pos += step;
      index -= fen[pos];
    }
  }
  return {static_cast<std::uint32_t>(pos), index};
}

// The first element of n's subtree in document order (`a` holds n, or is
// kNoSpanIndex). Every child heads its own span, so its left children are its
// span's.
OpId leftmost_element(const FugueSeq& seq, OpId n, std::uint32_t a) {
  for (;;) {
    if (a == kNoSpanIndex) {
      const auto found = find_span(seq, n);
      if (!found) panic("hijo desconocido");
      a = *found;
    }
    const ChildList* kids = left_children_of(seq, a, n);
    if (!kids || kids->empty()) return n;
    n = kids->front();
    a = kNoSpanIndex;
  }
}

// The element at full index `index` (tombstones counted); index < seq.len.
OpId element_at(const FugueSeq& seq, std::int64_t index) {
  ensure_fenwick(seq);
  auto [pos, rest] = descend(seq, seq.fen_len, index);
  if (pos >= seq.order.size()) panic("visibles inconsistentes");
  for (auto x : seq.groups[seq.order[pos]].spans) {
    const Span& s = seq.spans[x];
    if (rest < s.len) return OpId{s.actor, s.start + rest};
    rest -= s.len;
  }
  panic("visibles inconsistentes");
}

struct SpanCursor {
  std::uint32_t position;  // in order
  std::size_t slot;        // in the group's spans
  std::int64_t offset;     // in the span
  std::uint32_t span;
};

// Offset of the visible element of rank `rank` in the cursor's span `s`,
// stepping from the offset seen last when it is near (`cursor_rank` visible
// elements lie before `cursor_offset`).
[[gnu::noinline]] std::int64_t cursor_offset_stepped(const FugueSeq& seq, const Span& s, std::int64_t rank) {
  std::int64_t off = seq.cursor_offset, before = seq.cursor_rank;
  bool found = false;
  if (before >= 0 && rank - before >= -16 && rank - before <= 16) {
    int budget = 256;  // a long run of tombstones: count instead
    if (rank >= before) {
      for (; off < s.len && budget > 0; ++off, --budget) {
        if (s.is_deleted(off)) continue;
        if (before == rank) {
          found = true;
          break;
        }
        ++before;
      }
    } else {
      while (off > 0 && budget > 0) {
        --off, --budget;
        if (!s.is_deleted(off) && --before == rank) {
          found = true;
          break;
        }
      }
    }
  }
  if (!found) off = nth_visible(s, rank);
  seq.cursor_rank = rank;
  seq.cursor_offset = off;
  return off;
}

inline std::int64_t cursor_offset_of(const FugueSeq& seq, const Span& s, std::int64_t rank) {
  return s.deleted.empty() ? rank : cursor_offset_stepped(seq, s, rank);
}

// Keeps the cursor's place among the recent ones before it moves far away.
void remember_cursor(const FugueSeq& seq) {
  const std::uint32_t x = seq.cursor_span;
  if (x >= seq.spans.size()) return;
  const std::uint32_t g = seq.spans[x].group;
  if (g >= seq.groups.size()) return;
  const SpanGroup& group = seq.groups[g];
  if (seq.cursor_slot >= group.spans.size() || group.spans[seq.cursor_slot] != x) return;
  const std::int64_t within = seq.cursor_base - prefix_visible(seq, group.position);
  if (within < 0 || within > group.visible) return;
  RecentCursor* r = seq.recent[0].span == x ? &seq.recent[0] : seq.recent[1].span == x ? &seq.recent[1] : nullptr;
  if (!r) {
    r = &seq.recent[seq.recent_next];
    seq.recent_next ^= 1;
  }
  *r = RecentCursor{x, g, seq.cursor_slot, group.edits, within};
}

// The visible element at `index` as a cursor, found from the root.
[[gnu::noinline]] SpanCursor visible_cursor_from_root(const FugueSeq& seq, std::int64_t index) {
  ensure_fenwick(seq);
  remember_cursor(seq);
  // A place left recently, its group unchanged since: its elements start
  // where the groups before it and its `within` end.
  for (const RecentCursor& r : seq.recent) {
    if (r.span >= seq.spans.size() || seq.spans[r.span].group != r.group) continue;
    const SpanGroup& group = seq.groups[r.group];
    if (group.edits != r.edits || r.slot >= group.spans.size() || group.spans[r.slot] != r.span) continue;
    const Span& s = seq.spans[r.span];
    const std::int64_t base = prefix_visible(seq, group.position) + r.within;
    if (index < base || index - base >= s.visible) continue;
    seq.cursor_span = r.span;
    seq.cursor_slot = r.slot;
    seq.cursor_base = base;
    seq.cursor_rank = -1;
    return {group.position, r.slot, cursor_offset_of(seq, s, index - base), r.span};
  }
  auto [pos, rest] = descend(seq, seq.fen_visible, index);
  if (pos >= seq.order.size()) panic("visibles inconsistentes");
  const SpanGroup& group = seq.groups[seq.order[pos]];
  const auto& spans = group.spans;
  auto found = [&](std::size_t slot, std::int64_t before) {
    const Span& s = seq.spans[spans[slot]];
    seq.cursor_span = spans[slot];
    seq.cursor_slot = static_cast<std::uint32_t>(slot);
    seq.cursor_base = index - rest + before;
    seq.cursor_rank = -1;
    return SpanCursor{pos, slot, cursor_offset_of(seq, s, rest - before), spans[slot]};
  };
  // From whichever end of the group is nearer (each span read is most
  // likely a miss of the cache).
  if (rest >= group.visible / 2) {
    std::int64_t end = group.visible;
    for (std::size_t slot = spans.size(); slot-- > 0;) {
      const std::int64_t start = end - seq.spans[spans[slot]].visible;
      if (rest >= start && start < end) return found(slot, start);
      end = start;
    }
  } else {
    std::int64_t start = 0;
    for (std::size_t slot = 0; slot < spans.size(); ++slot) {
      const std::int64_t end = start + seq.spans[spans[slot]].visible;
      if (rest < end) return found(slot, start);
      start = end;
    }
  }
  panic("visibles inconsistentes");
}

// The cursor moved to the span in `slot` of the same group, whose first
// visible element has index `base`.
void move_cursor(const FugueSeq& seq, std::uint32_t x, std::uint32_t slot, std::int64_t base) {
  seq.cursor_span = x;
  seq.cursor_slot = slot;
  seq.cursor_base = base;
  seq.cursor_rank = -1;
}

// The visible element at `index` as a cursor, the cursor's own span aside.
[[gnu::noinline]] SpanCursor visible_cursor_moved(const FugueSeq& seq, std::int64_t index) {
  if (seq.cursor_span < seq.spans.size()) {
    const Span& s = seq.spans[seq.cursor_span];
    // Near the cursor (the next or previous few spans of its group): step
    // there instead of descending from the root.
    const auto& spans = seq.groups[s.group].spans;
    std::uint32_t slot = seq.cursor_slot;
    std::int64_t base = seq.cursor_base;
    if (index >= base) {
      base += s.visible;
      for (int step = 0; step < 4 && slot + 1 < spans.size(); ++step) {
        const Span& t = seq.spans[spans[++slot]];
        if (index - base < t.visible) {
          move_cursor(seq, spans[slot], slot, base);
          return {seq.groups[t.group].position, slot, cursor_offset_of(seq, t, index - base), spans[slot]};
        }
        base += t.visible;
      }
    } else {
      for (int step = 0; step < 4 && slot > 0; ++step) {
        const Span& t = seq.spans[spans[--slot]];
        base -= t.visible;
        if (index >= base) {
          move_cursor(seq, spans[slot], slot, base);
          return {seq.groups[t.group].position, slot, cursor_offset_of(seq, t, index - base), spans[slot]};
        }
      }
    }
  }
  return visible_cursor_from_root(seq, index);
}

// The visible element at `index` as a cursor; index < seq.visible.
[[gnu::always_inline]] inline SpanCursor visible_cursor(const FugueSeq& seq, std::int64_t index) {
  if (seq.cursor_span < seq.spans.size()) {
    const Span& s = seq.spans[seq.cursor_span];
    if (index >= seq.cursor_base && index - seq.cursor_base < s.visible)
      return {seq.groups[s.group].position, seq.cursor_slot, cursor_offset_of(seq, s, index - seq.cursor_base),
              seq.cursor_span};
  }
  return visible_cursor_moved(seq, index);
}

}  // namespace

std::optional<std::int64_t> full_index_of(const FugueSeq& seq, OpId id) {
  auto x = find_span(seq, id);
  if (!x) return std::nullopt;
  const Span& span = seq.spans[*x];
  const auto& group = seq.groups[span.group];
  std::int64_t n = prefix_len(seq, group.position);
  for (auto other : group.spans) {
    if (other == *x) break;
    n += seq.spans[other].len;
  }
  return n + (id.ctr - span.start);
}

std::optional<std::int64_t> visible_index_of(const FugueSeq& seq, OpId id) {
  auto x = find_span(seq, id);
  if (!x) return std::nullopt;
  const Span& span = seq.spans[*x];
  const auto& group = seq.groups[span.group];
  std::int64_t n = prefix_visible(seq, group.position);
  for (auto other : group.spans) {
    if (other == *x) break;
    n += seq.spans[other].visible;
  }
  const std::int64_t k = id.ctr - span.start;
  return n + k - deleted_before(span, k);
}

OpId id_at(const FugueSeq& seq, std::int64_t index) {
  if (index < 0 || index >= seq.visible)
    panic("posición " + std::to_string(index) + " fuera de 0.." + std::to_string(seq.visible));
  auto c = visible_cursor(seq, index);
  const Span& s = seq.spans[c.span];
  return OpId{s.actor, s.start + c.offset};
}

std::vector<OpId> ids_between(const FugueSeq& seq, std::int64_t from, std::int64_t to) {
  std::vector<OpId> out;
  from = std::max<std::int64_t>(from, 0);
  if (to <= from || from >= seq.visible) return out;
  std::int64_t count = std::min(to, seq.visible) - from;
  out.reserve(static_cast<std::size_t>(count));
  auto c = visible_cursor(seq, from);
  if (const Span& s = seq.spans[c.span]; s.deleted.empty() && count <= s.len - c.offset) {
    // Within one span with no tombstones (as most deletes are): its ids run on.
    for (std::int64_t k = c.offset, e = c.offset + count; k < e; ++k) out.push_back(OpId{s.actor, s.start + k});
    return out;
  }
  for (std::uint32_t pos = c.position; pos < seq.order.size() && count > 0; ++pos) {
    const auto& spans = seq.groups[seq.order[pos]].spans;
    for (std::size_t slot = pos == c.position ? c.slot : 0; slot < spans.size() && count > 0; ++slot) {
      const Span& s = seq.spans[spans[slot]];
      std::int64_t k = (pos == c.position && slot == c.slot) ? c.offset : 0;
      for (; k < s.len && count > 0; ++k) {
        if (s.is_deleted(k)) continue;
        out.push_back(OpId{s.actor, s.start + k});
        --count;
      }
    }
  }
  return out;
}

ElementIds id_runs_between(const FugueSeq& seq, std::int64_t from, std::int64_t to) {
  ElementIds out;
  from = std::max<std::int64_t>(from, 0);
  if (to <= from || from >= seq.visible) return out;
  std::int64_t count = std::min(to, seq.visible) - from;
  auto c = visible_cursor(seq, from);
  for (std::uint32_t pos = c.position; pos < seq.order.size() && count > 0; ++pos) {
    const auto& spans = seq.groups[seq.order[pos]].spans;
    for (std::size_t slot = pos == c.position ? c.slot : 0; slot < spans.size() && count > 0; ++slot) {
      const Span& s = seq.spans[spans[slot]];
      std::int64_t k = (pos == c.position && slot == c.slot) ? c.offset : 0;
      if (s.deleted.empty()) {
        // No tombstones: the rest of the span, or what is left to take, in one run.
        const std::int64_t n = std::min(s.len - k, count);
        out.append(s.actor, s.start + k, n);
        count -= n;
        continue;
      }
      for (; k < s.len && count > 0; ++k) {
        if (s.is_deleted(k)) continue;
        out.append(s.actor, s.start + k, 1);
        --count;
      }
    }
  }
  return out;
}

InsertPoint origin_at(const FugueSeq& seq, std::int64_t index) {
  const std::int64_t b = std::clamp<std::int64_t>(index, 0, seq.visible);
  std::optional<OpId> n;
  std::uint32_t n_span = kNoSpanIndex;  // the span of n, when known
  if (b > 0) {
    const auto c = visible_cursor(seq, b - 1);
    const Span& s = seq.spans[c.span];
    const OpId l{s.actor, s.start + c.offset};
    // The insert that follows looks its origin up: that is this span.
    seq.find_hint = c.span;
    // The last element of a span that is not closed has no right child.
    if (c.offset == s.len - 1 && !s.closed) return {l, Side::right};
    if (const ChildList* kids = right_children_of(seq, c.span, l); kids && !kids->empty()) n = kids->front();
    if (c.offset < s.len - 1) {
      const OpId implicit{l.actor, l.ctr + 1};
      if (!n || implicit < *n) {
        n = implicit;
        n_span = c.span;
      }
    }
    if (!n) return {l, Side::right};
  } else {
    // The first element in document order heads the leftmost root subtree.
    if (!seq.root_left.empty())
      n = seq.root_left.front();
    else if (!seq.root_right.empty())
      n = seq.root_right.front();
    else
      return {std::nullopt, Side::right};
  }
  return {leftmost_element(seq, *n, n_span), Side::left};
}

std::optional<InsertPoint> origin_before(const FugueSeq& seq, OpId x) {
  auto p = full_index_of(seq, x);
  if (!p) return std::nullopt;
  std::optional<OpId> prev;
  if (*p > 0) prev = element_at(seq, *p - 1);
  if (last_right_child(seq, prev)) return InsertPoint{x, Side::left};
  return InsertPoint{prev, Side::right};
}

std::optional<bool> is_visible(const FugueSeq& seq, OpId id) {
  auto x = find_span(seq, id);
  if (!x) return std::nullopt;
  const Span& s = seq.spans[*x];
  return !s.is_deleted(id.ctr - s.start);
}

ElemIndex utf16_to_index(const FugueSeq* seq, Utf16Offset offset) {
  if (!seq) return ElemIndex(0);
  const auto target = static_cast<std::int64_t>(std::min<std::size_t>(offset.value, INT64_MAX));
  if (seq->astral == 0) return ElemIndex(static_cast<std::size_t>(std::min(seq->visible, target)));
  // Counts the visible elements whose first UTF-16 unit lies below the
  // target. Whole groups are skipped through the UTF-16 widths; then spans.
  ensure_fenwick(*seq);
  auto [pos, rest] = descend(*seq, seq->fen_utf16, target);
  std::int64_t count = prefix_visible(*seq, pos);
  std::int64_t u = target - rest;
  if (pos >= seq->order.size()) return ElemIndex(static_cast<std::size_t>(count));
  for (auto x : seq->groups[seq->order[pos]].spans) {
    const Span& s = seq->spans[x];
    if (u >= target) break;
    const std::int64_t width = s.visible + s.visible_astral;
    if (u + width <= target) {
      u += width;
      count += s.visible;
      continue;
    }
    if (s.visible_astral == 0) return ElemIndex(static_cast<std::size_t>(count + (target - u)));
    for (std::int64_t k = 0; k < s.len && u < target; ++k) {
      if (s.is_deleted(k)) continue;
      ++count;
      u += utf::is_astral(seq->char_at(s, k)) ? 2 : 1;
    }
    break;
  }
  return ElemIndex(static_cast<std::size_t>(count));
}

Utf16Offset index_to_utf16(const FugueSeq* seq, ElemIndex n) {
  if (!seq) return Utf16Offset(0);
  const auto want = static_cast<std::int64_t>(std::min<std::size_t>(n.value, INT64_MAX));
  if (seq->astral == 0) return Utf16Offset(static_cast<std::size_t>(std::min(seq->visible, want)));
  // The UTF-16 width of the first `want` visible elements.
  ensure_fenwick(*seq);
  auto [pos, rest] = descend(*seq, seq->fen_visible, want);
  std::int64_t u = prefix_utf16(*seq, pos);
  if (pos >= seq->order.size()) return Utf16Offset(static_cast<std::size_t>(u));
  for (auto x : seq->groups[seq->order[pos]].spans) {
    const Span& s = seq->spans[x];
    if (rest == 0) break;
    if (s.visible <= rest) {
      u += s.visible + s.visible_astral;
      rest -= s.visible;
      continue;
    }
    if (s.visible_astral == 0) return Utf16Offset(static_cast<std::size_t>(u + rest));
    for (std::int64_t k = 0; k < s.len && rest > 0; ++k) {
      if (s.is_deleted(k)) continue;
      --rest;
      u += utf::is_astral(seq->char_at(s, k)) ? 2 : 1;
    }
    break;
  }
  return Utf16Offset(static_cast<std::size_t>(u));
}

namespace {

// The visible content with resolved marks, in normal form, built afresh.
RichText build_runs(const FugueSeq& seq) {
  MarkSweep sweep(seq);
  const std::vector<std::int64_t> bounds = sweep.bounds();

  RichText out;
  MarkMap current;
  std::string buffer;
  // Without marks the text is one run: room for it at once (a byte per
  // element, most text being ASCII).
  if (bounds.empty()) buffer.reserve(static_cast<std::size_t>(seq.visible));
  std::size_t bi = 0;
  std::int64_t p = 0;
  auto flush = [&] {
    if (!buffer.empty()) out.push_back(Run::text_run(std::move(buffer), current));
    buffer.clear();
  };

  for (auto g : seq.order) {
    for (auto x : seq.groups[g].spans) {
      const Span& span = seq.spans[x];
      std::int64_t off = 0;
      while (off < span.len) {
        if (bi < bounds.size() && p >= bounds[bi]) {
          MarkMap fresh = sweep.at(p);
          if (fresh != current) {
            flush();
            current = std::move(fresh);
          }
          while (bi < bounds.size() && bounds[bi] <= p) ++bi;
        }
        std::int64_t end = span.len;
        if (bi < bounds.size()) end = std::min(end, off + (bounds[bi] - p));
        if (span.is_embed()) {
          if (!span.is_deleted(0)) {
            flush();
            out.push_back(Run::embed_run(seq.embed_of(span), current));
          }
        } else if (span.deleted.empty()) {
          const char32_t* chars = seq.chars.data() + span.chars_at;
          utf::append(buffer, std::span<const char32_t>(chars + off, chars + end));
        } else {
          for (std::int64_t k = off; k < end; ++k)
            if (!span.is_deleted(k)) utf::append(buffer, seq.char_at(span, k));
        }
        p += end - off;
        off = end;
      }
    }
  }
  flush();
  return rich_text::normalize(std::move(out));
}

}  // namespace

const RichText& runs(const FugueSeq& seq) {
  if (!seq.runs_cache) seq.runs_cache = std::make_shared<const RichText>(build_runs(seq));
  return *seq.runs_cache;
}

RichText runs_uncached(const FugueSeq& seq) { return seq.runs_cache ? *seq.runs_cache : build_runs(seq); }

std::u32string plain_text(const FugueSeq& seq) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(seq.visible));
  for (auto g : seq.order)
    for (auto x : seq.groups[g].spans) {
      const Span& s = seq.spans[x];
      for (std::int64_t k = 0; k < s.len; ++k) {
        if (s.is_deleted(k)) continue;
        out.push_back(s.is_embed() ? rich_text::kEmbedChar : seq.char_at(s, k));
      }
    }
  return out;
}

}  // namespace plumwick::fugue
