// Loading a sequence from snapshot records, writing it back as records, and
// storing marks.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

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

void put_child(ChildList& v, OpId id) { v.insert(std::upper_bound(v.begin(), v.end(), id), id); }

// The origins of the spans must form a tree under the root: follow each span's
// parent (the span holding its origin) until the root or a span already known
// to reach it. Records on the way each span's first element as a child of its
// origin, marks the spans whose last element has a right child, indexes the
// other right children's parents, and marks each actor's newest span.
template <class Find>
Result<void> check_acyclic(FugueSeq& seq, Find&& find) {
  const std::size_t n = seq.spans.size();
  std::vector<std::uint32_t> parent(n, Span::kNoGroup);
  std::vector<OpId> inner_parents;  // right parents inside a span
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto& o = seq.spans[i].origin) {
      // In document order, an origin is mostly the element just before the
      // span (right side) or just after it (left side).
      const auto holds = [&](std::size_t k) {
        const Span& c = seq.spans[k];
        return c.actor == o->actor && o->ctr >= c.start && o->ctr <= c.last();
      };
      std::optional<std::uint32_t> p;
      if (i > 0 && holds(i - 1))
        p = static_cast<std::uint32_t>(i - 1);
      else if (i + 1 < n && holds(i + 1))
        p = static_cast<std::uint32_t>(i + 1);
      else
        p = find(*o);
      if (!p) return span_error(i, "su origen no existe");
      parent[i] = *p;
      put_child(child_list(seq, *p, *o, seq.spans[i].side), OpId{seq.spans[i].actor, seq.spans[i].start});
      if (seq.spans[i].side == Side::right) {
        // As integration keeps them: the last element of a span is known as
        // a parent by `closed`, one inside a span by the parents' index.
        if (o->ctr == seq.spans[*p].last())
          seq.spans[*p].closed = true;
        else
          inner_parents.push_back(*o);
      }
    }
  }
  // The parents' index filled in counter order, each block filled in turn.
  std::sort(inner_parents.begin(), inner_parents.end());
  CounterIndex<std::uint8_t>* parents = nullptr;
  for (std::size_t k = 0; k < inner_parents.size(); ++k) {
    const OpId& o = inner_parents[k];
    if (k > 0 && inner_parents[k - 1].actor == o.actor) {
      if (inner_parents[k - 1].ctr != o.ctr) parents->insert(o.ctr, 0);
      continue;
    }
    parents = &seq.maps.get().right_parents[o.actor];
    parents->insert(o.ctr, 0);
  }
  for (const auto& [actor, starts] : seq.maps.get().span_index)
    if (!starts.empty()) seq.spans[starts.last().value].newest = true;
  enum : std::uint8_t { unseen, on_path, reaches_root };
  std::vector<std::uint8_t> state(n, unseen);
  std::vector<std::uint32_t> path;
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::uint32_t>(i);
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

// One span of an actor as the load indexes it.
struct LoadedStart {
  std::int64_t start;
  std::int64_t last;
  std::uint32_t span;
};

// One actor's spans, sorted by first counter once all are read.
struct ActorSpans {
  std::vector<LoadedStart> list;
  CounterBands bands;

  static std::int64_t start_of(const LoadedStart& e) { return e.start; }

  void sort() {
    std::int64_t least = list[0].start, most = list[0].last;
    for (const LoadedStart& e : list) {
      least = std::min(least, e.start);
      most = std::max(most, e.last);
    }
    bands.sort(list, least, most, start_of);
  }

  // The span holding counter `ctr`, if any.
  std::optional<std::uint32_t> find(std::int64_t ctr) const {
    const LoadedStart* e = bands.floor(list, ctr, start_of);
    if (!e || e->last < ctr) return std::nullopt;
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
  const bool all_ascii = is_ascii(records.text);
  std::size_t ascii_free = 0;
  {
    const auto* bytes = reinterpret_cast<const unsigned char*>(records.text.data());
    fresh.chars.assign(bytes, bytes + records.text.size());
  }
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
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SpanRecord& r = records.records[i];
    // Filled in place; a refused record drops `fresh` whole.
    const auto x = static_cast<std::uint32_t>(fresh.spans.size());
    Span& span = fresh.spans.emplace_back();
    std::int64_t n = 0, astral = 0;
    if (r.has_text == r.has_embed()) return span_error(i, "debe tener texto u objeto");
    if (r.has_text && r.text_at >= ascii_free && (all_ascii || is_ascii(records.text_of(r)))) {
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
    starts_of->push_back(LoadedStart{r.start, r.start + (n - 1), x});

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
    span.visible = n - deleted_before(span, n);
    if (astral != 0)
      for (std::int64_t k = 0; k < n; ++k)
        span.visible_astral += utf::is_astral(fresh.char_at(span, k)) && !span.is_deleted(k);
    if (group == Span::kNoGroup || fresh.groups[group].spans.size() >= kLoadGroupSpans) {
      group = static_cast<std::uint32_t>(fresh.groups.size());
      SpanGroup g;
      g.spans.reserve(kLoadGroupSpans);
      g.position = static_cast<std::uint32_t>(fresh.order.size());
      fresh.groups.push_back(std::move(g));
      fresh.order.push_back(group);
    }
    auto& g = fresh.groups[group];
    const Span& placed = fresh.spans[x];
    g.spans.push_back(x);
    g.len += placed.len;
    g.visible += placed.visible;
    g.visible_astral += placed.visible_astral;
    fresh.len += placed.len;
    fresh.visible += placed.visible;
    fresh.spans[x].group = group;
    if (!r.origin) put_child(r.side == Side::right ? fresh.root_right : fresh.root_left, OpId{r.actor, r.start});
  }
  for (auto& [actor, spans] : starts_by_actor) {
    spans.sort();
    const std::vector<LoadedStart>& starts = spans.list;
    CounterIndex<std::uint32_t>& index = fresh.maps.get().span_index[actor];
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // A span reaching the start of the next one overlaps it.
      if (k > 0 && starts[k - 1].last >= starts[k].start)
        return span_error(std::max(starts[k - 1].span, starts[k].span), "se solapa con otro tramo");
      index.insert(starts[k].start, starts[k].span);
    }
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
  PW_TRY(check_acyclic(fresh, find));
  fresh.fen_stale = true;
  seq = std::move(fresh);
  return {};
}

namespace {

// Writes `cps` as UTF-8 at the end of `out`.
void append_utf8(std::string& out, std::span<const char32_t> cps) {
  const std::size_t at = out.size();
  std::size_t ascii = 0;
  out.resize_and_overwrite(at + cps.size(), [&](char* p, std::size_t) {
    while (ascii < cps.size() && cps[ascii] < 0x80) {
      p[at + ascii] = static_cast<char>(cps[ascii]);
      ++ascii;
    }
    return at + ascii;
  });
  // Not all ASCII: the rest a character at a time.
  for (std::size_t i = ascii; i < cps.size(); ++i) utf::append(out, cps[i]);
}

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
      append_utf8(out.text, seq.chars_of(s));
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
