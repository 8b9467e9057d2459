// Loading a sequence from snapshot records, writing it back as records, and
// storing marks.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/panic.h"
#include "crdt/sequence/counter_bands.h"
#include "crdt/sequence/fugue.h"
#include "crdt/sequence/fugue_internal.h"

namespace plumwick::fugue {

using namespace detail;

namespace {

constexpr std::size_t kLoadGroupSpans = 32;

std::unexpected<Error> span_error(std::size_t index, std::string_view what) {
  return err("tramo " + std::to_string(index) + " no válido: " + std::string(what));
}

// Whether a text is all ASCII, eight bytes at a time.
bool is_ascii(std::string_view t) {
  std::uint64_t high = 0;
  std::size_t k = 0;
  for (; k + 8 <= t.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + k, 8);
    high |= w;
  }
  for (; k < t.size(); ++k) high |= static_cast<unsigned char>(t[k]);
  return (high & 0x8080808080808080ULL) == 0;
}

// Widens every byte of `text` into `chars`, one element per byte, and notes
// in `high` where the bytes past ASCII lie, in order. Past `max_high` of them
// no more are noted: false then, and `high` is incomplete.
bool widen_bytes(std::string_view text, std::vector<char32_t>& chars, std::vector<std::uint32_t>& high,
                 std::size_t max_high) {
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  chars.resize(n);
  char32_t* out = chars.data();
  bool complete = true;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i lo = _mm_unpacklo_epi8(b, zero);
    const __m128i hi = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 12), _mm_unpackhi_epi16(hi, zero));
    auto m = static_cast<unsigned>(_mm_movemask_epi8(b));
    if (m == 0 || !complete) continue;
    for (; m != 0; m &= m - 1) high.push_back(static_cast<std::uint32_t>(k + static_cast<unsigned>(std::countr_zero(m))));
    complete = high.size() <= max_high;
  }
#endif
  for (; k < n; ++k) {
    out[k] = in[k];
    if (in[k] < 0x80 || !complete) continue;
    high.push_back(static_cast<std::uint32_t>(k));
    complete = high.size() <= max_high;
  }
  return complete;
}

void put_child(ChildList& v, OpId id) {
  // Mostly the list is empty, or the child the greatest yet.
  if (v.empty() || v.back() < id)
    v.push_back(id);
  else
    v.insert(std::upper_bound(v.begin(), v.end(), id), id);
}

// The bits set in `w`, without a library call where the target lacks the
// instruction.
int bits_set(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ULL;
  w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
}

// What the load learns of the spans' origins on its way: the span holding
// each one's origin (its parent in the tree of origins) and the right
// parents inside a span.
struct LoadedOrigins {
  std::vector<std::uint32_t> parent;  // by span; kNoGroup: under the root
  std::vector<std::uint32_t> later;   // spans whose origin is not in the span before
  std::vector<OpId> inner_parents;    // right parents inside a span
};

// Span x hangs on element `o` of span p: records its first element as a
// child of `o`, and, on the right side, marks p's last element as a parent
// (as integration keeps them: the last element of a span is known as a
// parent by `closed`, one inside a span by the parents' index).
void hang_on(FugueSeq& seq, LoadedOrigins& origins, std::uint32_t x, std::uint32_t p, const OpId& o) {
  const Span& s = seq.spans[x];
  origins.parent[x] = p;
  put_child(child_list(seq, p, o, s.side), OpId{s.actor, s.start});
  if (s.side == Side::right) {
    if (o.ctr == seq.spans[p].last())
      seq.spans[p].closed = true;
    else
      origins.inner_parents.push_back(o);
  }
}

// The origins of the spans must form a tree under the root. The spans whose
// origin lies in the span before them were hung on it as they were read;
// the others are found here, in order (in document order, an origin is
// mostly the element just before the span, right side, or just after it,
// left side). Then each span's parents are followed until the root or a
// span already known to reach it; the parents' index is filled.
template <class Find>
Result<void> check_acyclic(FugueSeq& seq, LoadedOrigins& origins, Find&& find) {
  const std::size_t n = seq.spans.size();
  for (const std::uint32_t i : origins.later) {
    const OpId& o = *seq.spans[i].origin;
    std::optional<std::uint32_t> p;
    if (const std::size_t k = i + 1; k < n && seq.spans[k].actor == o.actor && o.ctr >= seq.spans[k].start &&
                                     o.ctr <= seq.spans[k].last())
      p = static_cast<std::uint32_t>(k);
    else
      p = find(o);
    if (!p) return span_error(i, "su origen no existe");
    hang_on(seq, origins, i, *p, o);
  }
  // The parents' index filled in counter order, each block filled in turn.
  std::vector<OpId>& inner_parents = origins.inner_parents;
  std::sort(inner_parents.begin(), inner_parents.end());
  CounterIndex<std::uint8_t>* parents = nullptr;
  for (std::size_t k = 0; k < inner_parents.size(); ++k) {
    const OpId& o = inner_parents[k];
    if (k > 0 && inner_parents[k - 1].actor == o.actor) {
      if (inner_parents[k - 1].ctr != o.ctr) parents->insert(o.ctr, 0);
      continue;
    }
    parents = &*seq.maps.get().right_parents[o.actor];
    parents->insert(o.ctr, 0);
  }
  // A span whose parent comes before it reaches the root once its parent
  // does: only the others are followed.
  const std::vector<std::uint32_t>& parent = origins.parent;
  enum : std::uint8_t { unseen, on_path, reaches_root };
  std::vector<std::uint8_t> state(n, unseen);
  std::vector<std::uint32_t> path;
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::uint32_t>(i);
    if (parent[x] == Span::kNoGroup || parent[x] < x) {
      state[x] = reaches_root;
      continue;
    }
    path.clear();
    while (x != Span::kNoGroup && state[x] == unseen) {
      state[x] = on_path;
      path.push_back(x);
      x = parent[x];
    }
    if (x != Span::kNoGroup && state[x] == on_path) return span_error(i, "orígenes en ciclo");
    for (auto p : path) state[p] = reaches_root;
  }
  return {};
}

// ORs the deleted bits of span `s` into a record's mask at element `base`,
// the mask starting at byte `mask_at` of `masks` and running to its end. The
// mask grows only to its last set bit, so it never ends in a zero byte.
void add_deleted(const Span& s, std::int64_t base, std::vector<std::uint8_t>& masks, std::size_t mask_at) {
  for (std::size_t w = 0; w < s.deleted.size(); ++w) {
    std::uint64_t bits = s.deleted[w];
    const auto from = static_cast<std::int64_t>(w * 64);
    if (from >= s.len) break;
    if (s.len - from < 64) bits &= (std::uint64_t{1} << (s.len - from)) - 1;
    if (bits == 0) continue;
    const std::int64_t at = base + from;
    const std::int64_t top = at + 63 - std::countl_zero(bits);  // the last set bit
    const auto need = mask_at + static_cast<std::size_t>(top / 8 + 1);
    if (masks.size() < need) masks.resize(need, 0);
    unsigned __int128 v = static_cast<unsigned __int128>(bits) << (at % 8);
    for (auto byte = mask_at + static_cast<std::size_t>(at / 8); v != 0; ++byte, v >>= 8)
      masks[byte] |= static_cast<std::uint8_t>(v);
  }
}

// One span of an actor as the load indexes it: its counters run from
// `start` to `start + more`.
struct LoadedStart {
  std::int64_t start;
  std::uint32_t more;
  std::uint32_t span;

  std::int64_t last() const { return start + more; }
};

// One actor's spans, sorted by first counter once all are read.
struct ActorSpans {
  std::vector<LoadedStart> list;
  CounterBands bands;

  static constexpr auto start_of = [](const LoadedStart& e) { return e.start; };

  void sort() {
    std::int64_t least = list[0].start, most = list[0].last();
    for (const LoadedStart& e : list) {
      least = std::min(least, e.start);
      most = std::max(most, e.last());
    }
    bands.sort(list, least, most, start_of);
  }

  // The span holding counter `ctr`, if any.
  std::optional<std::uint32_t> find(std::int64_t ctr) const {
    const LoadedStart* e = bands.floor(list, ctr, start_of);
    if (!e || e->last() < ctr) return std::nullopt;
    return e->span;
  }
};

}  // namespace

Result<void> load_spans(FugueSeq& seq, std::span<const SnapshotSpan> records) {
  return load_spans(seq, SpanRecords(records));
}

Result<void> load_spans(FugueSeq& seq, const SpanRecords& records) {
  if (!seq.spans.empty()) panic("load_spans: la secuencia no está vacía");
  FugueSeq fresh;
  fresh.spans.reserve(records.size());
  // The bytes of every text are widened in one pass: an ASCII record's
  // characters then lie where its bytes lie. Other records (and any whose
  // bytes reach back into another's) are decoded and appended after them.
  // The same pass notes where the bytes past ASCII lie, so that a record is
  // known to be ASCII without reading its bytes again (unless there are
  // many of them: then each record's bytes are read).
  std::vector<std::uint32_t> high;
  const bool high_known = widen_bytes(records.text, fresh.chars, high, records.text.size() / 16);
  const bool all_ascii = high_known && high.empty();
  std::size_t high_at = 0;  // the first noted place at or after the last record's bytes
  const auto record_is_ascii = [&](const SpanRecord& r) {
    if (all_ascii) return true;
    if (!high_known) return is_ascii(records.text_of(r));
    // Records mostly come in the order of their bytes: the search starts
    // where the last one ended.
    const std::uint32_t* first = high.data();
    const std::uint32_t* last = first + high.size();
    if (high_at > 0 && high[high_at - 1] >= r.text_at)
      high_at = static_cast<std::size_t>(std::lower_bound(first, first + high_at, r.text_at) - first);
    else if (high_at < high.size() && high[high_at] < r.text_at)
      high_at = static_cast<std::size_t>(std::lower_bound(first + high_at, last, r.text_at) - first);
    return high_at == high.size() || high[high_at] - r.text_at >= r.text_len;
  };
  std::size_t ascii_free = 0;
  fresh.groups.reserve(records.size() / kLoadGroupSpans + 1);
  fresh.order.reserve(records.size() / kLoadGroupSpans + 1);
  std::uint32_t group = Span::kNoGroup;
  // Each actor's spans by first counter, indexed once all are read: sorted,
  // checked for overlaps, then added in counter order.
  // The last counter is kept beside the first so that the overlap check
  // reads these lists alone, not the spans in counter order.
  boost::unordered_flat_map<ActorId, ActorSpans, std::hash<ActorId>> starts_by_actor;
  std::vector<LoadedStart>* starts_of = nullptr;
  ActorId starts_actor;
  LoadedOrigins origins;
  origins.parent.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SpanRecord& r = records.records[i];
    // Filled in place; a refused record drops `fresh` whole.
    const auto x = static_cast<std::uint32_t>(fresh.spans.size());
    // Every member is set below.
    Span& span = fresh.spans.push_default();
    std::int64_t n = 0, astral = 0;
    if (r.has_text == r.has_embed()) return span_error(i, "debe tener texto u objeto");
    if (r.has_text && r.text_at >= ascii_free && record_is_ascii(r)) {
      // The characters are already in place, where the record's bytes are.
      n = r.text_len;
      span.chars_at = r.text_at;
      span.chars_room = r.text_len;
      ascii_free = r.text_at + r.text_len;
    } else if (r.has_text) {
      const std::string_view t = records.text_of(r);
      const std::size_t at = fresh.chars.size();
      if (is_ascii(t)) {
        // ASCII: one element per byte, widened as they are appended.
        const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
        fresh.chars.insert(fresh.chars.end(), bytes, bytes + t.size());
      } else {
        auto cps = utf::decode(t);
        if (!cps) return span_error(i, "texto UTF-8 no válido");
        fresh.chars.insert(fresh.chars.end(), cps->begin(), cps->end());
        for (char32_t c : *cps) astral += utf::is_astral(c);
        fresh.astral += astral;
      }
      if (fresh.chars.size() > kMaxChars) return span_error(i, "demasiados caracteres");
      n = static_cast<std::int64_t>(fresh.chars.size() - at);
      span.chars_at = static_cast<std::uint32_t>(at);
      span.chars_room = static_cast<std::uint32_t>(n);
    } else {
      const json::Value& embed = records.embed_of(r);
      if (!embed.is_object()) return span_error(i, "el objeto incrustado no es un objeto");
      span.embed = static_cast<std::uint32_t>(fresh.embeds.size());
      fresh.embeds.push_back(embed);
      n = 1;
    }
    if (n == 0) return span_error(i, "vacío");
    if (r.len != n) return span_error(i, "la longitud no coincide con el contenido");
    if (r.start < 1) return span_error(i, "contador menor que 1");
    if (r.start > kMaxCtr - (n - 1)) return span_error(i, "contador fuera de rango");
    if (r.actor == kEndSentinel.actor && r.start + (n - 1) == kMaxCtr)
      return span_error(i, "contiene el identificador reservado");
    if (r.origin && r.origin->ctr < 1) return span_error(i, "su origen no existe");

    // Records mostly follow others of their actor: its list is looked up
    // again only when the actor changes.
    if (!starts_of || starts_actor != r.actor) {
      starts_of = &starts_by_actor[r.actor].list;
      starts_actor = r.actor;
    }
    starts_of->push_back(LoadedStart{r.start, static_cast<std::uint32_t>(n - 1), x});

    // The mask a byte at a time; bits at or past the length are dropped.
    const std::span<const std::uint8_t> mask = records.mask_of(r);
    const std::size_t mask_bytes = std::min(mask.size(), static_cast<std::size_t>((n + 7) / 8));
    for (std::size_t b = 0; b < mask_bytes; ++b) {
      std::uint64_t bits = mask[b];
      if (static_cast<std::int64_t>(b * 8 + 8) > n) bits &= (std::uint64_t{1} << (n - static_cast<std::int64_t>(b * 8))) - 1;
      if (bits == 0) continue;
      const std::size_t w = b / 8;
      if (span.deleted.size() <= w) span.deleted.resize(w + 1, 0);
      span.deleted[w] |= bits << (8 * (b % 8));
    }
    span.origin = r.origin;
    span.side = r.side;
    span.actor = r.actor;
    span.start = r.start;
    span.len = n;
    // The sums below are added from these, not read back from the span.
    // (The mask has no bits at or past the length.)
    std::int64_t visible = n;
    for (const std::uint64_t w : span.deleted) visible -= bits_set(w);
    std::int64_t visible_astral = 0;
    if (astral != 0)
      for (std::int64_t k = 0; k < n; ++k)
        visible_astral += utf::is_astral(fresh.char_at(span, k)) && !span.is_deleted(k);
    span.visible = visible;
    span.visible_astral = visible_astral;
    if (group == Span::kNoGroup || fresh.groups[group].spans.size() >= kLoadGroupSpans) {
      group = static_cast<std::uint32_t>(fresh.groups.size());
      SpanGroup g;
      g.spans.reserve(kLoadGroupSpans);
      g.position = static_cast<std::uint32_t>(fresh.order.size());
      fresh.groups.push_back(std::move(g));
      fresh.order.push_back(group);
    }
    auto& g = fresh.groups[group];
    g.spans.push_back(x);
    g.len += n;
    g.visible += visible;
    g.visible_astral += visible_astral;
    fresh.len += n;
    fresh.visible += visible;
    fresh.spans[x].group = group;
    origins.parent.push_back(Span::kNoGroup);
    if (!r.origin) {
      put_child(r.side == Side::right ? fresh.root_right : fresh.root_left, OpId{r.actor, r.start});
    } else if (const Span* before = x > 0 ? &fresh.spans[x - 1] : nullptr;
               before && before->actor == r.origin->actor && r.origin->ctr >= before->start &&
               r.origin->ctr <= before->last()) {
      // Mostly the origin is in the span just before: hung on it now, while
      // both are at hand.
      hang_on(fresh, origins, x, x - 1, *r.origin);
    } else {
      origins.later.push_back(x);
    }
  }
  for (auto& [actor, spans] : starts_by_actor) {
    spans.sort();
    const std::vector<LoadedStart>& starts = spans.list;
    // A span reaching the start of the next one overlaps it.
    for (std::size_t k = 1; k < starts.size(); ++k)
      if (starts[k - 1].last() >= starts[k].start)
        return span_error(std::max(starts[k - 1].span, starts[k].span), "se solapa con otro tramo");
    fresh.maps.get().span_index[actor]->fill_sorted(starts.size(), [&](std::size_t k) {
      return CounterIndex<std::uint32_t>::Entry{starts[k].start, starts[k].span};
    });
    // The actor's next counters follow its span that starts last.
    fresh.spans[starts.back().span].newest = true;
  }
  // The other origins are found in the lists just sorted, by their band;
  // the actor's list is looked up again only when the actor changes.
  const ActorSpans* list = nullptr;
  ActorId list_actor;
  const auto find = [&](const OpId& o) -> std::optional<std::uint32_t> {
    if (!list || list_actor != o.actor) {
      auto it = starts_by_actor.find(o.actor);
      if (it == starts_by_actor.end()) return std::nullopt;
      list = &it->second;
      list_actor = o.actor;
    }
    return list->find(o.ctr);
  };
  PW_TRY(check_acyclic(fresh, origins, find));
  fresh.fen_stale = true;
  seq = std::move(fresh);
  return {};
}

namespace {

// The sequence's records in document order, straight into the list's
// buffers. A text record runs on over the spans that continue it; the record
// open is always the list's last, so its text and mask are the buffers' tails.
SpanRecords records_of(const FugueSeq& seq) {
  SpanRecords out;
  // Never more records than spans: the open record never moves.
  out.records.reserve(seq.spans.size());
  out.text.reserve(static_cast<std::size_t>(seq.len));
  SpanRecord* open = nullptr;
  const auto start = [&](const Span& s) -> SpanRecord& {
    SpanRecord& r = out.records.emplace_back();
    r.actor = s.actor;
    r.start = s.start;
    r.origin = s.origin;
    r.side = s.side;
    r.text_at = static_cast<std::uint32_t>(out.text.size());
    r.mask_at = static_cast<std::uint32_t>(out.masks.size());
    return r;
  };
  for (auto g : seq.order) {
    const std::vector<std::uint32_t>& list = seq.groups[g].spans;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Spans lie in the store in the order they were made, not in document
      // order: ask for the spans ahead, and the characters of those nearer,
      // before they are read.
      if (i + 8 < list.size()) __builtin_prefetch(&seq.spans[list[i + 8]]);
      if (i + 4 < list.size()) __builtin_prefetch(seq.chars.data() + seq.spans[list[i + 4]].chars_at);
      const Span& s = seq.spans[list[i]];
      if (s.is_embed()) {
        SpanRecord& r = start(s);
        open = nullptr;
        r.len = 1;
        r.has_text = false;
        r.embed = static_cast<std::uint32_t>(out.embeds.size());
        out.embeds.push_back(seq.embed_of(s));
        if (s.is_deleted(0)) {
          out.masks.push_back(0x01);
          r.mask_len = 1;
        }
        continue;
      }
      if (s.len < 1) panic("tramo de texto sin caracteres");
      const bool continues = open && s.actor == open->actor && s.side == Side::right && s.origin &&
                             *s.origin == OpId{open->actor, open->start + (open->len - 1)} &&
                             s.start - 1 == s.origin->ctr;
      if (!continues) open = &start(s);
      utf::append(out.text, seq.chars_of(s));
      if (!out.fits(0, 0)) panic("texto de la secuencia demasiado grande");
      open->text_len = static_cast<std::uint32_t>(out.text.size() - open->text_at);
      if (!s.deleted.empty()) {
        add_deleted(s, open->len, out.masks, open->mask_at);
        open->mask_len = static_cast<std::uint32_t>(out.masks.size() - open->mask_at);
      }
      open->len += s.len;
    }
  }
  return out;
}

}  // namespace

SpanRecords snapshot_spans(const FugueSeq& seq) {
  if (seq.snapshot_cache) return *seq.snapshot_cache;
  return records_of(seq);
}

const SpanRecords& snapshot_spans_cached(const FugueSeq& seq) {
  if (!seq.snapshot_cache) seq.snapshot_cache = std::make_shared<const SpanRecords>(records_of(seq));
  return *seq.snapshot_cache;
}

void for_each_snapshot_span(const FugueSeq& seq, const std::function<void(const SnapshotSpan&)>& sink) {
  SpanRecords built;
  const SpanRecords& records = seq.snapshot_cache ? *seq.snapshot_cache : (built = records_of(seq));
  // One record reused throughout: its text keeps its room from one record
  // to the next.
  SnapshotSpan scratch;
  for (std::size_t i = 0; i < records.size(); ++i) {
    records.copy_to(i, scratch);
    sink(scratch);
  }
}

bool add_mark(FugueSeq& seq, Mark mark) {
  if (mark.start.id != kEndSentinel && !find_span(seq, mark.start.id)) return false;
  if (mark.end.id != kEndSentinel && !find_span(seq, mark.end.id)) return false;
  if (!seq.maps.get().mark_stamps.insert(mark.stamp).second) return true;
  seq.marks.push_back(std::move(mark));
  mark_stale(seq);
  return true;
}

}  // namespace plumwick::fugue
