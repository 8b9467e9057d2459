// Integration and deletion of the sequence CRDT, over its span groups and
// their Fenwick sums.
#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>
#include <utility>

#include "common/panic.h"
#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_internal.h"

namespace plumwick::fugue {

OpId rightmost_in(const FugueSeq& seq, OpId x, std::uint32_t span);

namespace detail {

void drop_caches(FugueSeq& seq) {
  seq.runs_cache.reset();
  seq.snapshot_cache.reset();
  seq.snapshot_text_cache.reset();
}

void rebuild_fenwick(const FugueSeq& seq) {
  const std::size_t n = seq.order.size();
  seq.fen_len.assign(n + 1, 0);
  seq.fen_visible.assign(n + 1, 0);
  seq.fen_utf16.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    const auto& g = seq.groups[seq.order[i - 1]];
    seq.fen_len[i] += g.len;
    seq.fen_visible[i] += g.visible;
    seq.fen_utf16[i] += g.visible + g.visible_astral;
    std::size_t j = i + (i & (~i + 1));
    if (j <= n) {
      seq.fen_len[j] += seq.fen_len[i];
      seq.fen_visible[j] += seq.fen_visible[i];
      seq.fen_utf16[j] += seq.fen_utf16[i];
    }
  }
  seq.fen_stale = false;
  seq.fen_pending = kNoPending;
  seq.pending_len = seq.pending_visible = seq.pending_utf16 = 0;
}

void insert_fenwick_group(const FugueSeq& seq, std::uint32_t position, std::int64_t dlen, std::int64_t dvis,
                          std::int64_t dutf16) {
  const std::size_t n = seq.order.size();  // counts the new group already
  if (seq.fen_stale || seq.fen_pending != kNoPending || seq.fen_len.size() != n) {
    seq.fen_stale = true;
    return;
  }
  seq.fen_len.resize(n + 1);
  seq.fen_visible.resize(n + 1);
  seq.fen_utf16.resize(n + 1);
  // The entry of the group that gave up its second half covers no later
  // group: it only loses that half. Every entry from the new group on is
  // made again, as a full rebuild makes it, from the groups it covers: the
  // chain of entries below that reach past the split, then its own groups.
  const std::size_t q = position + 1;
  seq.fen_len[q] -= dlen;
  seq.fen_visible[q] -= dvis;
  seq.fen_utf16[q] -= dutf16;
  for (std::size_t i = q + 1; i <= n; ++i) {
    const auto& g = seq.groups[seq.order[i - 1]];
    seq.fen_len[i] = g.len;
    seq.fen_visible[i] = g.visible;
    seq.fen_utf16[i] = g.visible + g.visible_astral;
  }
  for (std::size_t i = q; i > 0; i &= i - 1) {
    const std::size_t j = i + (i & (~i + 1));
    if (j <= n) {
      seq.fen_len[j] += seq.fen_len[i];
      seq.fen_visible[j] += seq.fen_visible[i];
      seq.fen_utf16[j] += seq.fen_utf16[i];
    }
  }
  for (std::size_t i = q + 1; i <= n; ++i) {
    const std::size_t j = i + (i & (~i + 1));
    if (j <= n) {
      seq.fen_len[j] += seq.fen_len[i];
      seq.fen_visible[j] += seq.fen_visible[i];
      seq.fen_utf16[j] += seq.fen_utf16[i];
    }
  }
}

void flush_fenwick(const FugueSeq& seq) {
  const std::size_t n = seq.order.size();
  for (std::size_t i = seq.fen_pending + 1; i <= n; i += i & (~i + 1)) {
    seq.fen_len[i] += seq.pending_len;
    seq.fen_visible[i] += seq.pending_visible;
    seq.fen_utf16[i] += seq.pending_utf16;
  }
  seq.fen_pending = kNoPending;
  seq.pending_len = seq.pending_visible = seq.pending_utf16 = 0;
}

namespace {
std::int64_t fen_prefix(const std::vector<std::int64_t>& f, std::uint32_t position) {
  std::int64_t s = 0;
  for (std::size_t i = position; i > 0; i &= i - 1) s += f[i];
  return s;
}
}  // namespace

std::int64_t prefix_len(const FugueSeq& seq, std::uint32_t position) {
  ensure_fenwick(seq);
  return fen_prefix(seq.fen_len, position);
}

std::int64_t prefix_visible(const FugueSeq& seq, std::uint32_t position) {
  ensure_fenwick(seq);
  return fen_prefix(seq.fen_visible, position);
}

std::int64_t prefix_utf16(const FugueSeq& seq, std::uint32_t position) {
  ensure_fenwick(seq);
  return fen_prefix(seq.fen_utf16, position);
}

std::size_t index_in_group(const FugueSeq& seq, std::uint32_t x) {
  const auto g = seq.spans[x].group;
  if (g == Span::kNoGroup) panic("tramo fuera de su grupo");
  const auto& v = seq.groups[g].spans;
  // The span found last by position is most often the one asked for (an
  // insert lands next to where the cursor was found).
  if (x == seq.cursor_span && seq.cursor_slot < v.size() && v[seq.cursor_slot] == x) return seq.cursor_slot;
  auto it = std::find(v.begin(), v.end(), x);
  if (it == v.end()) panic("tramo fuera de su grupo");
  return static_cast<std::size_t>(it - v.begin());
}

std::int64_t deleted_before(const Span& s, std::int64_t k) {
  std::int64_t n = 0;
  const auto full = static_cast<std::size_t>(k / 64);
  for (std::size_t w = 0; w < full && w < s.deleted.size(); ++w) n += std::popcount(s.deleted[w]);
  if (full < s.deleted.size() && k % 64) {
    std::uint64_t mask = (std::uint64_t{1} << (k % 64)) - 1;
    n += std::popcount(s.deleted[full] & mask);
  }
  return n;
}

std::int64_t nth_visible(const Span& s, std::int64_t i) {
  if (s.deleted.empty()) return i;
  const std::size_t words = static_cast<std::size_t>((s.len + 63) / 64);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = w < s.deleted.size() ? s.deleted[w] : 0;
    std::int64_t width = std::min<std::int64_t>(64, s.len - static_cast<std::int64_t>(w) * 64);
    std::uint64_t valid = width == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << width) - 1);
    std::uint64_t live = ~bits & valid;
    std::int64_t count = std::popcount(live);
    if (i < count) {
      for (; i > 0; --i) live &= live - 1;
      return static_cast<std::int64_t>(w) * 64 + std::countr_zero(live);
    }
    i -= count;
  }
  panic("visibles inconsistentes");
}

}  // namespace detail

using namespace detail;

namespace {

constexpr std::size_t kMaxGroupSpans = 64;

std::int64_t count_astral(std::span<const char32_t> text) {
  std::int64_t n = 0;
  for (char32_t c : text) n += utf::is_astral(c);
  return n;
}

constexpr std::uint32_t kNoSpan = 0xffffffffu;

// `dastral` changes the count of visible astral characters. `inside`: the
// span whose own elements changed, when nothing else moved (the position
// cursor holds if it is that span).
[[gnu::always_inline]] inline void add_sums(FugueSeq& seq, std::uint32_t g, std::int64_t dlen, std::int64_t dvis,
                                            std::int64_t dastral, std::uint32_t inside = kNoSpan) {
  if (inside != seq.cursor_span) seq.cursor_span = kNoSpan;
  auto& group = seq.groups[g];
  ++group.edits;
  group.len += dlen;
  group.visible += dvis;
  group.visible_astral += dastral;
  seq.len += dlen;
  seq.visible += dvis;
  if (!seq.fen_stale) {
    if (seq.fen_pending != group.position) {
      if (seq.fen_pending != kNoPending) flush_fenwick(seq);
      seq.fen_pending = group.position;
    }
    seq.pending_len += dlen;
    seq.pending_visible += dvis;
    seq.pending_utf16 += dvis + dastral;
  }
}

// Inserts `id` into a sorted list after every element less or equal to it.
template <class List>
void insert_sorted(List& v, OpId id) {
  v.insert(std::upper_bound(v.begin(), v.end(), id), id);
}

// `origin_span` holds the origin.
void record_child(FugueSeq& seq, std::optional<OpId> origin, Side side, OpId id, std::uint32_t origin_span) {
  if (!origin) {
    insert_sorted(side == Side::right ? seq.root_right : seq.root_left, id);
    return;
  }
  insert_sorted(child_list(seq, origin_span, *origin, side), id);
  if (side == Side::right) {
    // A span's last element stays the last of its span through every split:
    // its children are found through `closed`. Only elements inside a span
    // are indexed as parents.
    Span& os = seq.spans[origin_span];
    if (origin->ctr == os.last())
      os.closed = true;
    else
      seq.maps.get().right_parents[origin->actor]->insert_unique(origin->ctr, 0);
  }
}

// Moves the children of `id` held in `map` to a list of their own (a split
// made `id` an end of its span); kNoList when it has none.
std::uint32_t take_list(FugueSeq& seq, boost::unordered_flat_map<OpId, ChildList, std::hash<OpId>>& map, OpId id) {
  if (map.empty()) return Span::kNoList;
  auto it = map.find(id);
  if (it == map.end()) return Span::kNoList;
  const auto list = static_cast<std::uint32_t>(seq.child_lists.size());
  seq.child_lists.emplace_back(std::move(it->second));
  map.erase(it);
  return list;
}

// Enters span x, starting at `start`, in its actor's index; it becomes the
// actor's newest span when no other starts later.
void index_span_in(FugueSeq& seq, CounterIndex<std::uint32_t>& starts, std::int64_t start, std::uint32_t x) {
  const bool newest = starts.empty() || start > starts.last().key;
  if (newest && !starts.empty()) seq.spans[starts.last().value].newest = false;
  starts.insert(start, x);
  if (newest) seq.spans[x].newest = true;
}
void index_span(FugueSeq& seq, ActorId actor, std::int64_t start, std::uint32_t x) {
  index_span_in(seq, *seq.maps.get().span_index[actor], start, x);
}

// Whether the position cursor's span lies after slot `slot` of group `g`.
bool cursor_after(const FugueSeq& seq, std::uint32_t g, std::size_t slot) {
  const std::uint32_t cg = seq.spans[seq.cursor_span].group;
  if (cg == g) return seq.cursor_slot > slot;
  return seq.groups[cg].position > seq.groups[g].position;
}

void insert_into_group(FugueSeq& seq, bool existing, std::uint32_t g, std::size_t p, std::uint32_t x) {
  // The cursor keeps its span: the new one enters before or after it.
  if (seq.cursor_span != kNoSpan) {
    if (!existing) {
      seq.cursor_span = kNoSpan;
    } else if (seq.spans[seq.cursor_span].group == g ? seq.cursor_slot >= p : cursor_after(seq, g, p)) {
      if (seq.spans[seq.cursor_span].group == g) ++seq.cursor_slot;
      seq.cursor_base += seq.spans[x].visible;
    }
  }
  if (!existing) {
    g = static_cast<std::uint32_t>(seq.groups.size());
    SpanGroup fresh;
    fresh.position = static_cast<std::uint32_t>(seq.order.size());
    seq.groups.push_back(std::move(fresh));
    seq.order.push_back(g);
    seq.fen_stale = true;
  }
  {
    auto& v = seq.groups[g].spans;
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(p), x);
  }
  seq.spans[x].group = g;
  add_sums(seq, g, seq.spans[x].len, seq.spans[x].visible, seq.spans[x].visible_astral, seq.cursor_span);

  if (seq.groups[g].spans.size() <= kMaxGroupSpans) return;
  if (seq.cursor_span != kNoSpan && seq.spans[seq.cursor_span].group == g) seq.cursor_span = kNoSpan;
  // Split the full group in two halves; the second half becomes a new group
  // right after it in the order.
  const auto h = static_cast<std::uint32_t>(seq.groups.size());
  seq.groups.emplace_back();
  auto& from = seq.groups[g];
  auto& to = seq.groups[h];
  const std::size_t keep = from.spans.size() / 2;
  to.spans.assign(from.spans.begin() + static_cast<std::ptrdiff_t>(keep), from.spans.end());
  from.spans.resize(keep);
  for (auto s : to.spans) {
    const auto& span = seq.spans[s];
    to.len += span.len;
    to.visible += span.visible;
    to.visible_astral += span.visible_astral;
    seq.spans[s].group = h;
  }
  from.len -= to.len;
  from.visible -= to.visible;
  from.visible_astral -= to.visible_astral;
  ++from.edits;
  const std::uint32_t pos = from.position + 1;
  // Sums held back for a group are added before the positions move.
  if (!seq.fen_stale && seq.fen_pending != kNoPending) flush_fenwick(seq);
  seq.order.insert(seq.order.begin() + pos, h);
  for (std::size_t i = pos; i < seq.order.size(); ++i) seq.groups[seq.order[i]].position = static_cast<std::uint32_t>(i);
  insert_fenwick_group(seq, pos - 1, to.len, to.visible, to.visible + to.visible_astral);
}

// Puts span x right after span a, first splitting a at offset `at` when
// `split` is set and `at` is not 0.
void place_after(FugueSeq& seq, std::uint32_t a, std::uint32_t x, bool split, std::int64_t at) {
  std::size_t i = index_in_group(seq, a);
  if (split && at != 0) {
    const auto g = seq.spans[a].group;
    // The tail is made in place, at the end of the spans (from the members'
    // own initial values: the room is not cleared first).
    const auto t = static_cast<std::uint32_t>(seq.spans.size());
    seq.spans.push_default();
    Span& tail = seq.spans[t];
    {
      Span& head = seq.spans[a];
      tail.origin = OpId{head.actor, head.start + at - 1};
      tail.side = Side::right;
      if (!head.is_embed()) {
        // The tail keeps the rest of the head's slot; the head, no longer
        // able to grow, keeps its characters alone.
        tail.chars_at = head.chars_at + static_cast<std::uint32_t>(at);
        tail.chars_room = head.chars_room - static_cast<std::uint32_t>(at);
        head.chars_room = static_cast<std::uint32_t>(at);
      }
      tail.actor = head.actor;
      tail.start = head.start + at;
      tail.len = head.len - at;
      if (!head.deleted.empty()) {
        tail.deleted = bitset_slice(head.deleted, at, head.len);
        // The head keeps its first `at` bits where they are.
        const auto words = static_cast<std::size_t>((at + 63) / 64);
        if (head.deleted.size() > words) head.deleted.resize(words);
        if (const auto keep = static_cast<unsigned>(at % 64); keep != 0 && head.deleted.size() == words)
          head.deleted.back() &= (std::uint64_t{1} << keep) - 1;
        while (!head.deleted.empty() && head.deleted.back() == 0) head.deleted.pop_back();
        auto any = [](const DeletedBits& b) {
          return std::any_of(b.begin(), b.end(), [](std::uint64_t w) { return w != 0; });
        };
        if (!any(tail.deleted)) tail.deleted.clear();
        if (!any(head.deleted)) head.deleted.clear();
      }
      tail.visible = tail.len - deleted_before(tail, tail.len);
      if (head.visible_astral != 0)
        for (std::int64_t k = 0; k < tail.len; ++k)
          tail.visible_astral += utf::is_astral(seq.char_at(tail, k)) && !tail.is_deleted(k);
      head.len = at;
      head.visible -= tail.visible;
      head.visible_astral -= tail.visible_astral;
      // The old last element's right children stay with it, in the tail;
      // the two new ends' children leave the maps.
      tail.right_list = head.right_list;
      head.right_list = take_list(seq, seq.maps.get().right_children, OpId{head.actor, head.last()});
      tail.left_list = take_list(seq, seq.maps.get().left_children, OpId{tail.actor, tail.start});
    }
    const OpId parent{tail.actor, tail.start - 1};
    const OpId child{tail.actor, tail.start};
    const std::int64_t tlen = tail.len, tvis = tail.visible, tastral = tail.visible_astral;
    // The tail ends where the span ended; the head's last element now has
    // the tail as its right child.
    tail.closed = seq.spans[a].closed;
    index_span(seq, child.actor, child.ctr, t);
    record_child(seq, parent, Side::right, child, a);
    // The head keeps its first element; the tail's visible elements, which
    // enter again with it, leave the count before a cursor past it.
    if (seq.cursor_span == a) {
      if (seq.cursor_offset >= at) seq.cursor_rank = -1;
    } else if (seq.cursor_span != kNoSpan && cursor_after(seq, g, i)) {
      seq.cursor_base -= tvis;
    }
    add_sums(seq, g, -tlen, -tvis, -tastral, seq.cursor_span);
    insert_into_group(seq, true, g, i + 1, t);
    // A split of the group keeps its first half, and `a` in it, in place.
    if (seq.spans[a].group != g) i = index_in_group(seq, a);
  }
  insert_into_group(seq, true, seq.spans[a].group, i + 1, x);
}

std::uint32_t require_span(const FugueSeq& seq, OpId id, const char* message) {
  auto s = find_span(seq, id);
  if (!s) panic(message);
  return *s;
}


// The first element of n's subtree in document order, with its span (`a`
// holds n). Every child heads its own span, so its left children are its
// span's.
std::pair<OpId, std::uint32_t> leftmost(const FugueSeq& seq, OpId n, std::uint32_t a) {
  for (;;) {
    const ChildList* kids = left_children_of(seq, a, n);
    if (!kids || kids->empty()) return {n, a};
    n = kids->front();
    a = require_span(seq, n, "hijo desconocido");
  }
}

void place_after_element(FugueSeq& seq, OpId e, std::uint32_t x) {
  const auto a = require_span(seq, e, "ancla de inserción desconocida");
  const std::int64_t k = e.ctr - seq.spans[a].start;
  if (k == seq.spans[a].len - 1)
    place_after(seq, a, x, false, 0);
  else
    place_after(seq, a, x, true, k + 1);
}

// `a`: the span of e, or kNoSpan.
void place_before_element(FugueSeq& seq, OpId e, std::uint32_t x, std::uint32_t a) {
  if (a == kNoSpan) a = require_span(seq, e, "ancla de inserción desconocida");
  const std::int64_t k = e.ctr - seq.spans[a].start;
  if (k > 0) {
    place_after(seq, a, x, true, k);
  } else {
    const std::size_t p = index_in_group(seq, a);
    insert_into_group(seq, true, seq.spans[a].group, p, x);
  }
}

// The checks and placement shared by text and embed inserts. `n` is the
// number of new elements. On `applied`, the new span has been appended and
// placed; `make` fills its content in place.
template <class MakeSpan, class Extend>
Integrated integrate_impl(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side, std::int64_t n,
                          MakeSpan&& make, Extend&& try_extend) {
  std::optional<std::uint32_t> origin_span;
  if (origin) {
    origin_span = find_span_near(seq, *origin);
    if (!origin_span) return Integrated::missing_origin;
  }
  // One look at the actor's spans answers both "already known" and "would
  // overlap a known span".
  const CounterIndex<std::uint32_t>* starts = nullptr;
  // The actor's index, kept to enter the new span in (placing adds no actor
  // to the index, so it stays where it is).
  CounterIndex<std::uint32_t>* own = nullptr;
  auto& index = seq.maps.get().span_index;
  if (auto it = index.find(id.actor); it != index.end() && !it->second->empty()) {
    own = &*it->second;
    // Ids past the actor's last span (typing, or a peer's next change) need
    // no search: the spans of one actor never overlap.
    if (id.ctr <= seq.spans[own->last().value].last()) {
      starts = own;
      if (const auto* f = starts->floor(id.ctr); f && id.ctr <= seq.spans[f->value].last()) return Integrated::known;
    }
  }
  if (n == 0) return Integrated::known;
  // Ids that no valid change can carry: refuse rather than corrupt the index.
  if (id.ctr < 1 || id.ctr > kMaxCtr - (n - 1)) return Integrated::rejected;
  if (id.actor == kEndSentinel.actor && id.ctr + (n - 1) == kMaxCtr) return Integrated::rejected;
  // A span starting inside the new ids (none contains id.ctr).
  if (starts) {
    if (const auto* g = starts->floor(id.ctr + (n - 1)); g && g->key > id.ctr) return Integrated::rejected;
  }

  mark_stale(seq);

  // The first sibling with a greater id.
  const ChildList* siblings = nullptr;
  if (!origin)
    siblings = side == Side::right ? &seq.root_right : &seq.root_left;
  else
    siblings = side == Side::right ? right_children_of(seq, *origin_span, *origin)
                                   : left_children_of(seq, *origin_span, *origin);
  std::optional<OpId> s;
  std::uint32_t s_span = kNoSpan;  // the span of s, when known
  if (siblings) {
    auto it = std::upper_bound(siblings->begin(), siblings->end(), id);
    if (it != siblings->end()) s = *it;
  }
  if (side == Side::right && origin) {
    const Span& os = seq.spans[*origin_span];
    if (origin->ctr < os.last()) {
      const OpId implicit{origin->actor, origin->ctr + 1};
      if (implicit > id && (!s || implicit < *s)) {
        s = implicit;
        s_span = *origin_span;
      }
    }
  }

  enum class Where { start, after, before } where = Where::start;
  OpId at{};
  std::uint32_t at_span = kNoSpan;  // the span of `at`, when known
  if (s) {
    where = Where::before;
    if (s_span == kNoSpan) s_span = require_span(seq, *s, "hermano desconocido");
    std::tie(at, at_span) = leftmost(seq, *s, s_span);
  } else if (side == Side::right && origin) {
    const OpId r = rightmost_in(seq, *origin, *origin_span);
    if (r == *origin) {
      const Span& os = seq.spans[*origin_span];
      if (os.actor == id.actor && origin->ctr == os.last() && os.last() < kMaxCtr && id.ctr == os.last() + 1 &&
          try_extend(*origin_span)) {
        return Integrated::applied;
      }
    }
    where = Where::after;
    at = r;
  } else if (side == Side::right) {
    if (!seq.root_right.empty()) {
      where = Where::after;
      at = rightmost(seq, seq.root_right.back());
    } else if (!seq.root_left.empty()) {
      where = Where::after;
      at = rightmost(seq, seq.root_left.back());
    }
  } else if (origin) {
    where = Where::before;
    at = *origin;
  } else if (!seq.root_left.empty()) {
    where = Where::after;
    at = rightmost(seq, seq.root_left.back());
  }

  const auto x = static_cast<std::uint32_t>(seq.spans.size());
  {
    Span& span = seq.spans.push_default();  // as the tail in place_after
    make(span);
    span.origin = origin;
    span.side = side;
    span.actor = id.actor;
    span.start = id.ctr;
    span.len = n;
    span.visible = n;
    seq.astral += span.visible_astral;
  }
  switch (where) {
    case Where::start:
      if (!seq.order.empty())
        insert_into_group(seq, true, seq.order[0], 0, x);
      else
        insert_into_group(seq, false, 0, 0, x);
      break;
    case Where::after:
      place_after_element(seq, at, x);
      break;
    case Where::before:
      place_before_element(seq, at, x, at_span);
      break;
  }
  if (own)
    index_span_in(seq, *own, id.ctr, x);
  else
    index_span(seq, id.actor, id.ctr, x);
  // Placing may have split the origin's span, its tail made right after x.
  std::uint32_t os = kNoSpan;
  if (origin) {
    const auto holds = [&](std::uint32_t y) {
      const Span& t = seq.spans[y];
      return t.actor == origin->actor && origin->ctr >= t.start && origin->ctr <= t.last();
    };
    if (holds(*origin_span))
      os = *origin_span;
    else if (x + 1 < seq.spans.size() && holds(x + 1))
      os = x + 1;
    else
      os = require_span(seq, *origin, "origen desconocido");
  }
  record_child(seq, origin, side, id, os);
  return Integrated::applied;
}

}  // namespace

std::optional<std::uint32_t> find_span(const FugueSeq& seq, OpId id) {
  if (seq.find_hint < seq.spans.size()) {
    const Span& s = seq.spans[seq.find_hint];
    if (s.actor == id.actor && id.ctr >= s.start && id.ctr <= s.last()) return seq.find_hint;
  }
  const auto& index = seq.maps.get().span_index;
  auto it = index.find(id.actor);
  if (it == index.end()) return std::nullopt;
  const auto* s = it->second->floor(id.ctr);
  if (!s) return std::nullopt;
  const Span& span = seq.spans[s->value];
  if (id.ctr > span.last()) return std::nullopt;
  seq.find_hint = s->value;
  return s->value;
}

std::optional<OpId> last_right_child(const FugueSeq& seq, std::optional<OpId> x) {
  if (!x) {
    if (seq.root_right.empty()) return std::nullopt;
    return seq.root_right.back();
  }
  const auto s = find_span(seq, *x);
  if (!s) return std::nullopt;
  std::optional<OpId> implicit;
  if (x->ctr < seq.spans[*s].last()) implicit = OpId{x->actor, x->ctr + 1};
  if (const ChildList* kids = right_children_of(seq, *s, *x); kids && !kids->empty()) {
    const OpId e = kids->back();
    return implicit && *implicit > e ? *implicit : e;
  }
  return implicit;
}

OpId rightmost(const FugueSeq& seq, OpId x) {
  return rightmost_in(seq, x, require_span(seq, x, "rightmost: elemento desconocido"));
}

OpId rightmost_in(const FugueSeq& seq, OpId x, std::uint32_t a) {
  for (;;) {
    const Span& span = seq.spans[a];
    std::int64_t e = span.last();
    // From the span's last element there is nothing between to look for.
    if (const auto& parents = seq.maps.get().right_parents; x.ctr < e && !parents.empty()) {
      if (auto rp = parents.find(x.actor); rp != parents.end()) {
        if (const auto* c = rp->second->ceil(x.ctr); c && c->key <= e) e = c->key;
      }
    }
    // Last right child of (actor, e): its explicit children and, inside the
    // span, its implicit one.
    const OpId end{x.actor, e};
    std::optional<OpId> y;
    if (e < span.last()) y = OpId{x.actor, e + 1};
    if (e < span.last() || span.closed) {
      if (const ChildList* kids = right_children_of(seq, a, end); kids && !kids->empty()) {
        const OpId last = kids->back();
        if (!y || last > *y) y = last;
      }
    }
    if (!y) return end;
    // The implicit child stays in this span; any other child needs a lookup.
    const bool same_span = e < span.last() && *y == OpId{end.actor, e + 1};
    x = *y;
    if (!same_span) a = require_span(seq, x, "rightmost: elemento desconocido");
  }
}

namespace {

// The span that typing `n` elements with first id `id` after `origin` (on the
// right) extends, if any: the origin is the last element of its actor's span
// that starts last, nothing hangs on it yet, and the ids are its next
// counters. Such ids are new; the elements need no placing. kNoSpan when
// there is none. (A plain number: an optional one, passed back and forth on
// every keystroke, is stored in parts and read whole, which stalls.)
std::uint32_t typed_span(const FugueSeq& seq, OpId id, OpId origin, std::int64_t n) {
  std::uint32_t x = seq.find_hint;
  if (x >= seq.spans.size() || seq.spans[x].actor != origin.actor || origin.ctr < seq.spans[x].start ||
      origin.ctr > seq.spans[x].last()) {
    const auto found = find_span(seq, origin);
    if (!found) return kNoSpan;
    x = *found;
  }
  const Span& os = seq.spans[x];
  if (!os.newest || os.closed || os.is_embed() || os.actor != id.actor || origin.ctr != os.last() ||
      os.last() == kMaxCtr || id.ctr != os.last() + 1 || id.ctr > kMaxCtr - (n - 1) ||
      (id.actor == kEndSentinel.actor && id.ctr + (n - 1) == kMaxCtr))
    return kNoSpan;
  return x;
}

// Gives text span `span` a slot of at least `need` characters. Typing grows a
// span one character at a time: a slot at the end of the buffer grows with
// the buffer, any other moves there with twice its room (so that writers
// typing in turns do not move their spans at every turn).
void grow_slot(FugueSeq& seq, Span& span, std::size_t need) {
  const std::size_t end = seq.chars.size();
  if (span.chars_at + span.chars_room == end) {
    seq.chars.resize(span.chars_at + need);
    span.chars_room = static_cast<std::uint32_t>(need);
    return;
  }
  const std::size_t room = std::max(need, std::min<std::size_t>(2 * span.chars_room, kMaxChars - end));
  if (room > kMaxChars - end) panic("secuencia demasiado larga");
  seq.chars.resize(end + room);
  std::copy_n(seq.chars.begin() + span.chars_at, span.len, seq.chars.begin() + static_cast<std::ptrdiff_t>(end));
  span.chars_at = static_cast<std::uint32_t>(end);
  span.chars_room = static_cast<std::uint32_t>(room);
}

// Appends `text` to the text span x, whose last element is the origin of the
// first new one.
[[gnu::always_inline]] inline void extend_text(FugueSeq& seq, std::uint32_t x, std::span<const char32_t> text) {
  Span& span = seq.spans[x];
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t astral;
  const auto need = static_cast<std::size_t>(span.len) + text.size();
  if (text.size() == 1) astral = utf::is_astral(text[0]);
  else astral = count_astral(text);
  if (span.len == span.chars_room && span.chars_at + span.chars_room == seq.chars.size()) {
    // A full slot at the end of the buffer, as typing at one place keeps
    // its span: it grows with the buffer.
    if (text.size() == 1)
      seq.chars.push_back(text[0]);
    else
      seq.chars.insert(seq.chars.end(), text.begin(), text.end());
    span.chars_room = static_cast<std::uint32_t>(need);
  } else {
    if (need > span.chars_room) grow_slot(seq, span, need);
    std::copy(text.begin(), text.end(), seq.chars.begin() + span.chars_at + span.len);
  }
  span.len += n;
  span.visible += n;
  span.visible_astral += astral;
  seq.astral += astral;
  add_sums(seq, span.group, n, n, astral, x);
}

// Any text insert but typing at the end of the actor's newest span (kept out
// of line so that typing stays a short call).
[[gnu::noinline]] Integrated integrate_text(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side,
                                            std::span<const char32_t> text) {
  return integrate_impl(
      seq, id, origin, side, static_cast<std::int64_t>(text.size()),
      [&](Span& s) {
        s.chars_at = static_cast<std::uint32_t>(seq.chars.size());
        s.chars_room = static_cast<std::uint32_t>(text.size());
        seq.chars.insert(seq.chars.end(), text.begin(), text.end());
        s.visible_astral = count_astral(text);
      },
      [&](std::uint32_t span_number) {
        if (seq.spans[span_number].is_embed()) return false;
        extend_text(seq, span_number, text);
        return true;
      });
}

}  // namespace

Integrated integrate(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side,
                     std::span<const char32_t> text) {
  const auto n = static_cast<std::int64_t>(text.size());
  // Past half the buffer's reach a moved slot might not fit.
  if (text.size() > kMaxChars / 2 || seq.chars.size() > kMaxChars / 2 - text.size()) return Integrated::rejected;
  if (origin && side == Side::right && n > 0) {
    if (const std::uint32_t x = typed_span(seq, id, *origin, n); x != kNoSpan) {
      mark_stale(seq);
      extend_text(seq, x, text);
      return Integrated::applied;
    }
  }
  return integrate_text(seq, id, origin, side, text);
}

Integrated integrate(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side, json::Value embed) {
  return integrate_impl(
      seq, id, origin, side, 1,
      [&](Span& s) {
        s.embed = static_cast<std::uint32_t>(seq.embeds.size());
        seq.embeds.push_back(std::move(embed));
      },
      [](std::uint32_t) { return false; });
}

namespace {

// Marks counters lo..hi of span x deleted (all inside it).
void delete_in_span(FugueSeq& seq, std::uint32_t x, std::int64_t lo, std::int64_t hi) {
  Span& span = seq.spans[x];
  std::int64_t newly = 0, newly_astral = 0, newly_before_cursor = 0;
  const bool cursor_here = x == seq.cursor_span && seq.cursor_rank >= 0;
  // Every word up to the last offset gets a bit set, so none trails empty.
  if (const auto words = static_cast<std::size_t>((hi - span.start) / 64 + 1); span.deleted.size() < words)
    span.deleted.resize(words, 0);
  if (lo == hi) {  // one element, as typing deletes
    const std::int64_t k = lo - span.start;
    const auto w = static_cast<std::size_t>(k / 64);
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    if (span.deleted[w] & bit) return;
    span.deleted[w] |= bit;
    if (cursor_here && k < seq.cursor_offset) --seq.cursor_rank;
    const std::int64_t astral = !span.is_embed() && utf::is_astral(seq.char_at(span, k));
    span.visible -= 1;
    span.visible_astral -= astral;
    add_sums(seq, span.group, 0, -1, -astral, x);
    mark_stale(seq);
    return;
  }
  // A word of bits at a time: those of [lo, hi] not set yet.
  const std::int64_t first = lo - span.start, last = hi - span.start;
  const bool astral_here = !span.is_embed() && span.visible_astral != 0;
  for (auto w = static_cast<std::size_t>(first / 64); w <= static_cast<std::size_t>(last / 64); ++w) {
    const auto base = static_cast<std::int64_t>(w) * 64;
    const auto from = static_cast<unsigned>(std::max(first, base) - base);
    const auto to = static_cast<unsigned>(std::min(last, base + 63) - base);
    const std::uint64_t mask = (to == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
    const std::uint64_t fresh = mask & ~span.deleted[w];
    if (!fresh) continue;
    span.deleted[w] |= fresh;
    newly += std::popcount(fresh);
    if (seq.cursor_offset >= base + 64)
      newly_before_cursor += std::popcount(fresh);
    else if (seq.cursor_offset > base)
      newly_before_cursor += std::popcount(fresh & ((std::uint64_t{1} << (seq.cursor_offset - base)) - 1));
    if (astral_here)
      for (std::uint64_t b = fresh; b != 0; b &= b - 1)
        newly_astral += utf::is_astral(seq.char_at(span, base + std::countr_zero(b)));
  }
  if (newly) {
    // Fewer visible elements now lie before the cursor's offset.
    if (cursor_here) seq.cursor_rank -= newly_before_cursor;
    span.visible -= newly;
    span.visible_astral -= newly_astral;
    add_sums(seq, span.group, 0, -newly, -newly_astral, x);
    mark_stale(seq);
  }
}

// The span last found by id or by position, when it holds all of `r`.
std::optional<std::uint32_t> hinted_span(const FugueSeq& seq, const IdRange& r) {
  for (std::uint32_t x : {seq.cursor_span, seq.find_hint}) {
    if (x >= seq.spans.size()) continue;
    const Span& s = seq.spans[x];
    if (s.actor == r.actor && r.from >= s.start && r.to <= s.last()) return x;
  }
  return std::nullopt;
}

}  // namespace

std::vector<IdRange> delete_ranges(FugueSeq& seq, std::span<const IdRange> ranges) {
  std::vector<IdRange> missing;
  for (const IdRange& r : ranges) {
    if (r.from < 1 || r.to < r.from) continue;  // names nothing, now or later
    if (auto x = hinted_span(seq, r)) {
      delete_in_span(seq, *x, r.from, r.to);
      continue;
    }
    const auto& index = seq.maps.get().span_index;
    auto it = index.find(r.actor);
    if (it == index.end()) {
      missing.push_back(r);
      continue;
    }
    const auto& starts = *it->second;
    std::int64_t next = r.from;
    bool done = false;  // `next` would pass the 64-bit range
    for (auto p = starts.floor_pos(r.from); !starts.at_end(p) && starts.at(p).key <= r.to; p = starts.next(p)) {
      const std::uint32_t sx = starts.at(p).value;
      const Span& span = seq.spans[sx];
      const std::int64_t lo = std::max(r.from, span.start);
      const std::int64_t hi = std::min(span.last(), r.to);
      if (hi < lo) continue;
      if (next < lo) missing.push_back({r.actor, next, lo - 1});
      delete_in_span(seq, sx, lo, hi);
      seq.find_hint = sx;  // deletes come in runs: the next is likely here
      if (hi == kMaxCtr) {
        done = true;
        break;
      }
      next = hi + 1;
    }
    if (!done && next <= r.to) missing.push_back({r.actor, next, r.to});
  }
  return missing;
}

DeletedBits bitset_slice(const DeletedBits& bits, std::int64_t from, std::int64_t to) {
  DeletedBits out;
  if (to <= from) return out;
  const auto have = static_cast<std::int64_t>(bits.size()) * 64;
  to = std::min(to, have);
  if (to <= from) return out;
  // Output word o takes the 64 bits from `from + 64 o`, drawn from at most two
  // input words.
  const std::size_t words = static_cast<std::size_t>((to - from + 63) / 64);
  out.resize(words, 0);
  const auto shift = static_cast<unsigned>(from % 64);
  const auto first = static_cast<std::size_t>(from / 64);
  for (std::size_t o = 0; o < words; ++o) {
    const std::size_t w = first + o;
    std::uint64_t v = bits[w] >> shift;
    if (shift != 0 && w + 1 < bits.size()) v |= bits[w + 1] << (64 - shift);
    out[o] = v;
  }
  // Clear the bits at and past `to`.
  const auto tail = static_cast<unsigned>((to - from) % 64);
  if (tail != 0) out[words - 1] &= (std::uint64_t{1} << tail) - 1;
  // No trailing zero words, as when the bits were set one by one.
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

}  // namespace plumwick::fugue

namespace plumwick {

FugueMapsBox::FugueMapsBox() noexcept = default;

FugueMapsBox::FugueMapsBox(const FugueMapsBox& other)
    : maps_(other.maps_ ? std::make_unique<FugueMaps>(*other.maps_) : nullptr) {}

FugueMapsBox::FugueMapsBox(FugueMapsBox&& other) noexcept = default;

FugueMapsBox& FugueMapsBox::operator=(const FugueMapsBox& other) {
  if (this == &other) return *this;
  if (!other.maps_) {
    maps_.reset();
  } else if (maps_) {
    *maps_ = *other.maps_;
  } else {
    maps_ = std::make_unique<FugueMaps>(*other.maps_);
  }
  return *this;
}

FugueMapsBox& FugueMapsBox::operator=(FugueMapsBox&& other) noexcept = default;

FugueMapsBox::~FugueMapsBox() = default;

FugueMaps& FugueMapsBox::get() {
  if (!maps_) maps_ = std::make_unique<FugueMaps>();
  return *maps_;
}

const FugueMaps& FugueMapsBox::get() const {
  static const FugueMaps empty;
  return maps_ ? *maps_ : empty;
}

}  // namespace plumwick
