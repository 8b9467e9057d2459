/*
 * Turns a `MergeState` into a `Snapshot`, a `Snapshot` into JSON, and both back again. Text is
 * first offered to the one-pass `read_plain`; if that gives nothing, it is parsed as general JSON
 * and goes through `decode`. Both routes end in `check_snapshot`, which refuses bad counters,
 * overlapping spans and origins that are unknown or form a cycle. `load` then rebuilds the state
 * in a fixed order: registers, sequences, marks, and last the waiting operations, since marks need
 * their sequences and waiting operations may need all of it.
 */
#include "crdt/doc/snapshot.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "common/base64.h"
#include "crdt/doc/change.h"
#include "crdt/doc/snapshot_internal.h"
#include "crdt/doc/snapshot_load.h"

namespace plumwick {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A place past the end gives null, which the field readers report as an error, so callers need not
// check the length first.
const json::Value* element(const json::Array& a, std::size_t i) { return i < a.size() ? &a[i] : nullptr; }

bool text_less(const std::string& a, const std::string& b) { return json::compare_text(a, b) < 0; }

json::Value actor_text(ActorId a) { return json::Value(a.to_string()); }

// The order of these seven places is what `read_mark` reads back by index; change both together.
json::Value mark_to_json(const Mark& m) {
  return json::Value(json::Array{anchor_to_json(m.start), anchor_to_json(m.end), json::Value(m.name),
                                 m.value, json::Value(m.stamp.lamport), actor_text(m.stamp.actor),
                                 json::Value(m.stamp.ctr)});
}

// The layout is [path, value, lamport, actor, counter]. A missing value reads as null, but a
// missing stamp field is an error.
Result<std::pair<Path, Register>> read_register(const json::Value& el) {
  const json::Array* a = el.as_array();
  if (!a || a->empty()) return err("reg");
  std::optional<Path> p = path::from_json((*a)[0]);
  if (!p) return err("ruta");
  Register r;
  r.value = a->size() > 1 ? (*a)[1] : json::Value();
  r.lamport = PW_TRY(snapshot::read_int(element(*a, 2)));
  r.actor = PW_TRY(snapshot::read_actor(element(*a, 3)));
  r.ctr = PW_TRY(snapshot::read_int(element(*a, 4)));
  return std::pair{std::move(*p), std::move(r)};
}

// ---- Checks on what another device sent ------------------------------------

struct Interval {
  // Both ends are inclusive: a record with start 5 and length 3 covers 5 to 7.
  std::int64_t start;
  std::int64_t last;
  // Index into the records of one sequence. In the document-wide map it mixes indexes from several
  // sequences, so only the overlap test may use that map.
  std::size_t record;
};

using ActorIntervals = std::unordered_map<ActorId, std::vector<Interval>>;

// Records often arrive in order, and the check then costs one pass instead of a sort.
// `has_overlap` and `containing` both rely on this order.
void sort_intervals(ActorIntervals& map) {
  const auto by_start = [](const Interval& a, const Interval& b) { return a.start < b.start; };
  for (auto& [actor, v] : map)
    if (!std::is_sorted(v.begin(), v.end(), by_start)) std::sort(v.begin(), v.end(), by_start);
}

// With starts in order, comparing neighbours is enough: if each interval ends before the next
// begins, no two can meet. 1 to 3 followed by 3 to 5 overlaps, followed by 4 to 5 it does not.
bool has_overlap(const ActorIntervals& map) {
  for (const auto& [actor, v] : map)
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i].start <= v[i - 1].last) return true;
  return false;
}

// Needs sorted, disjoint intervals, so that the last one starting at or before the counter is the
// only candidate. With 1 to 3 and 7 to 9, counter 5 steps back to 1 to 3, lies past its end, and
// gives null.
const Interval* containing(const ActorIntervals& map, OpId id) {
  auto it = map.find(id.actor);
  if (it == map.end()) return nullptr;
  const auto& v = it->second;
  auto pos = std::upper_bound(v.begin(), v.end(), id.ctr,
                              [](std::int64_t c, const Interval& iv) { return c < iv.start; });
  if (pos == v.begin()) return nullptr;
  --pos;
  return id.ctr <= pos->last ? &*pos : nullptr;
}

// Checks one sequence in two stages: first each record's own counters and text, then the links
// between records. If `document` is given, the intervals are also added there for the caller's
// check across sequences.
Result<void> check_records(const SpanRecords& all, const VersionVector& vv,
                           ActorIntervals* document) {
  ActorIntervals own;
  // Consecutive records mostly share an actor: look it up once per run.
  std::optional<ActorId> actor;
  // Points into `own`; an `unordered_map` keeps its elements in place when it grows, so adding
  // another actor does not disturb it.
  std::vector<Interval>* list = nullptr;
  std::int64_t known = 0;
  const std::vector<SpanRecord>& records = all.records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SpanRecord& r = records[i];
    // This comes before the range test below, whose subtraction cannot overflow once the start is
    // at least 1.
    if (r.start < 1) return err("contador menor que 1");
    if (r.len < 1) return err("tramo vacío");
    // As for changes, the largest counter stays out of reach.
    if (r.len > kMax - r.start) return err("contador fuera de rango");
    const std::int64_t last = r.start + (r.len - 1);
    // Length counts code points, not bytes: a single "é" takes two bytes in UTF-8 but needs length
    // 1.
    if (r.has_text && static_cast<std::int64_t>(count_code_points(all.text_of(r))) != r.len)
      return err("texto de longitud distinta del tramo");
    if (actor != r.actor) {
      actor = r.actor;
      list = &own[r.actor];
      known = vv.get(r.actor);
    }
    if (last > known) return err("tramo más allá del vector de versiones");
    list->push_back(Interval{r.start, last, i});
    if (document) (*document)[r.actor].push_back(Interval{r.start, last, i});
  }
  sort_intervals(own);
  if (has_overlap(own)) return err("tramos solapados");

  // Every origin names an element of this sequence, and following origins
  // from any record ends at the root: a cycle would make walks never end.
  constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();
  // Works on whole records: an origin anywhere inside a record makes that record the parent.
  // `kRoot` means no origin.
  std::vector<std::size_t> parent(records.size(), kRoot);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].origin) continue;
    // The lookup is valid only now that `own` is sorted and free of overlaps. The origin may stand
    // later in the list than the record that names it.
    const Interval* iv = containing(own, *records[i].origin);
    if (!iv) return err("origen desconocido");
    parent[i] = iv->record;
  }
  std::vector<std::uint8_t> state(records.size(), 0);  // 0 new, 1 on the walk, 2 reaches the root
  std::vector<std::size_t> walk;
  // Each walk stops at the root or at a record already settled, so the total work stays linear.
  // With parents 0→1→2→root, the first walk settles all three and the next two end at once.
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::size_t n = i;
    walk.clear();
    while (n != kRoot && state[n] == 0) {
      state[n] = 1;
      walk.push_back(n);
      n = parent[n];
    }
    // Finished walks leave only state 2, so a 1 met here belongs to this same walk: it has come
    // back on itself. With parents 0→1→0, the walk marks both and then meets 0 again. A record
    // whose origin lies inside itself is caught the same way.
    if (n != kRoot && state[n] == 1) return err("origen en ciclo");
    for (std::size_t w : walk) state[w] = 2;
  }
  return {};
}

}  // namespace

// ---- Shared with the one-pass reader ------------------------------------------

namespace snapshot::detail {

// The value may be missing and then reads as null; both anchors, the name and the three stamp
// fields are required.
Result<Mark> read_mark(const json::Value& el) {
  const json::Array* a = el.as_array();
  if (!a || a->empty()) return err("mk");
  std::optional<Anchor> start = anchor_from_json((*a)[0]);
  if (!start) return err("ancla");
  if (a->size() < 2) return err("mk");
  std::optional<Anchor> end = anchor_from_json((*a)[1]);
  if (!end) return err("ancla");
  Mark m;
  m.start = *start;
  m.end = *end;
  m.name = PW_TRY(snapshot::read_text(element(*a, 2)));
  m.value = a->size() > 3 ? (*a)[3] : json::Value();
  m.stamp.lamport = PW_TRY(snapshot::read_int(element(*a, 4)));
  m.stamp.actor = PW_TRY(snapshot::read_actor(element(*a, 5)));
  m.stamp.ctr = PW_TRY(snapshot::read_int(element(*a, 6)));
  return m;
}

// The layout is [actor, counter, lamport, op]. The op must be an object, but its content cannot
// fail the read: `Op::from_json` keeps what it does not know as an unknown op.
Result<PendingOp> read_pending(const json::Value& el) {
  const json::Array* a = el.as_array();
  if (!a) return err("pend");
  PendingOp p;
  p.actor = PW_TRY(snapshot::read_actor(element(*a, 0)));
  p.ctr = PW_TRY(snapshot::read_int(element(*a, 1)));
  if (a->size() < 4 || !(*a)[3].is_object()) return err("pend");
  p.op = Op::from_json(*(*a)[3].as_object());
  p.lamport = PW_TRY(snapshot::read_int(element(*a, 2)));
  return p;
}

Result<void> check_snapshot(const Snapshot& s) {
  for (const auto& [p, r] : s.reg)
    if (r.ctr < 1) return err("contador menor que 1");
  // Counters are unique per actor across the whole document, so spans of
  // different sequences must not overlap either.
  ActorIntervals document;
  // With a single sequence `check_records` has already found any overlap, so the second set of
  // intervals is not collected.
  ActorIntervals* across = s.seq.size() > 1 ? &document : nullptr;
  for (const auto& [p, records] : s.seq) PW_TRY(check_records(records, s.vv, across));
  sort_intervals(document);
  if (has_overlap(document)) return err("tramos solapados");
  for (const auto& [p, marks] : s.mk)
    for (const Mark& m : marks) {
      if (m.stamp.ctr < 1) return err("contador menor que 1");
      if (m.stamp.ctr > s.vv.get(m.stamp.actor)) return err("operación más allá del vector de versiones");
    }
  for (const PendingOp& p : s.pend) {
    if (p.ctr < 1) return err("contador menor que 1");
    const std::int64_t w = p.op.width();
    // The op's whole width must be covered: counter 10 with a three code point insert uses 10 to
    // 12, so the version vector must reach 12. This test keeps the sum below from overflowing.
    if (w > kMax - p.ctr) return err("contador fuera de rango");
    if (p.ctr + (w - 1) > s.vv.get(p.actor)) return err("operación más allá del vector de versiones");
  }
  return {};
}

}  // namespace snapshot::detail

// ---- Field readers ----------------------------------------------------------

namespace snapshot {

// Takes a number or a text holding a decimal number. A null pointer is allowed and counts as a
// missing field.
Result<std::int64_t> read_int(const json::Value* value) {
  if (!value || value->is_null() || value->is_bool() || value->is_array() || value->is_object())
    return err("falta un número");
  if (auto i = value->as_i64()) return *i;
  if (auto text = value->as_string())
    if (auto n = parse_decimal_i64(*text)) return *n;
  return err("número");
}

// A number is accepted as its text, but a boolean or null is not. `scalar_text` always has a
// result for a number, hence the unchecked read.
Result<std::string> read_text(const json::Value* value) {
  if (value) {
    if (auto text = value->as_string()) return std::string(*text);
    if (value->is_number()) return *json::scalar_text(*value);
  }
  return err("falta un texto");
}

// A directly held string is parsed in place without a copy; anything else goes through `read_text`
// first.
Result<ActorId> read_actor(const json::Value* value) {
  if (const std::string* direct = value ? value->string_ptr() : nullptr) {
    if (std::optional<ActorId> actor = ActorId::parse(*direct)) return *actor;
    return err("actor");
  }
  std::string text = PW_TRY(read_text(value));
  std::optional<ActorId> actor = ActorId::parse(text);
  if (!actor) return err("actor");
  return *actor;
}

std::string path_key(const Path& path) {
  // Room for the segments, their quotation marks and commas: one allocation
  // unless a segment needs escapes.
  std::string out;
  out.reserve(detail::path_key_room(path));
  detail::append_path_key(path, out);
  return out;
}

namespace detail {

std::size_t path_key_room(const Path& path) {
  // Two for the brackets, then two quotation marks and a comma per segment. ["m","icon"] reserves
  // 13 for its 12 characters, because the last segment has no comma.
  std::size_t size = 2;
  for (const std::string& segment : path) size += segment.size() + 3;
  return size;
}

// Appends without clearing `out`. Segments are written as JSON strings, so a comma or quotation
// mark inside one cannot make two different paths share a key.
void append_path_key(const Path& path, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(path[i], out);
  }
  out.push_back(']');
}

}  // namespace detail

std::optional<Path> parse_path_key(std::string_view key) {
  auto value = json::parse(key);
  if (!value) return std::nullopt;
  return path::from_json(*value);
}

// Bit `i % 8` of byte `i / 8` stands for offset `i`: length 10 with offsets 0 and 9 gives the
// bytes 1 and 2. Offsets outside the length are ignored, and a negative length gives an empty
// mask. Trailing zero bytes are dropped, so the result may be shorter than the length suggests.
std::vector<std::uint8_t> mask_bits(std::int64_t len, std::span<const std::int64_t> offsets) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>((std::max<std::int64_t>(len, 0) + 7) / 8), 0);
  for (std::int64_t i : offsets)
    if (i >= 0 && i < len) out[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// Trailing zero bytes are left out here too, so masks that differ only in them are written alike.
std::string mask_text(std::span<const std::uint8_t> mask) {
  std::size_t n = mask.size();
  while (n > 0 && mask[n - 1] == 0) --n;
  if (n == 0) return {};
  return base64::encode_std(mask.first(n));
}

std::optional<std::vector<std::uint8_t>> parse_mask(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (!append_mask(text, bytes)) return std::nullopt;
  return bytes;
}

// Adds the decoded bytes after what `out` already holds. On failure `out` goes back to its old
// size, so a caller can gather many masks in one buffer.
bool append_mask(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.empty()) return true;
  const std::size_t at = out.size();
  // The exact size is known only after decoding, so the buffer grows to the upper bound and is cut
  // back below.
  out.resize(at + base64::max_decoded_size(text));
  const std::optional<std::size_t> n = base64::decode_std_into(text, std::span(out).subspan(at));
  if (!n) {
    out.resize(at);
    return false;
  }
  // Trimming stops at `at`; going further would eat zero bytes that belong to an earlier mask.
  std::size_t end = at + *n;
  while (end > at && out[end - 1] == 0) --end;
  out.resize(end);
  return true;
}

}  // namespace snapshot

// ---- Span records -----------------------------------------------------------

json::Value snapshot_span_to_json(const SnapshotSpan& s) {
  // Eight fixed places: actor, start, length, origin actor, origin counter, side, content, deleted
  // mask.
  json::Array a;
  a.reserve(8);
  a.emplace_back(s.actor.to_string());
  a.emplace_back(s.start);
  a.emplace_back(s.len);
  if (s.origin) {
    a.emplace_back(s.origin->actor.to_string());
    a.emplace_back(s.origin->ctr);
  } else {
    // Without an origin both places are still filled, so the later ones keep their positions. The
    // reader goes by the null and ignores the 0.
    a.emplace_back(nullptr);
    a.emplace_back(0);
  }
  a.emplace_back(s.side == Side::left ? "L" : "R");
  // The reader tells the two apart by type: an object is an embed, anything else must read as
  // text.
  if (s.embed)
    a.push_back(*s.embed);
  else
    a.emplace_back(s.text ? *s.text : std::string());
  a.emplace_back(snapshot::mask_text(s.deleted));
  return json::Value(std::move(a));
}

Result<SnapshotSpan> snapshot_span_from_json(const json::Value& value) {
  const json::Array* a = value.as_array();
  if (!a || a->size() < 4) return err("tramo");
  SnapshotSpan s;
  std::optional<ActorId> origin_actor;
  if (!(*a)[3].is_null()) {
    if (const std::string* direct = (*a)[3].string_ptr()) {
      origin_actor = ActorId::parse(*direct);
    } else {
      std::string text = PW_TRY(snapshot::read_text(&(*a)[3]));
      origin_actor = ActorId::parse(text);
    }
    if (!origin_actor) return err("actor");
  }
  if (a->size() < 7) return err("tramo");
  if ((*a)[6].is_object())
    s.embed = (*a)[6];
  else
    s.text = PW_TRY(snapshot::read_text(&(*a)[6]));
  s.len = PW_TRY(snapshot::read_int(&(*a)[2]));
  // An embed uses a single counter. The length of a text is compared with its span later, in
  // `check_records`.
  if (s.embed && s.len != 1) return err("incrustación con longitud distinta de 1");
  s.actor = PW_TRY(snapshot::read_actor(&(*a)[0]));
  s.start = PW_TRY(snapshot::read_int(&(*a)[1]));
  if (origin_actor) {
    auto ctr = snapshot::read_int(&(*a)[4]);
    // An unreadable origin counter becomes 0. No accepted record starts below 1, so
    // `check_records` then refuses it as an unknown origin.
    s.origin = OpId{*origin_actor, ctr ? *ctr : 0};
  }
  std::string side = PW_TRY(snapshot::read_text(&(*a)[5]));
  if (side == "L")
    s.side = Side::left;
  else if (side == "R")
    s.side = Side::right;
  else
    return err("lado");
  // The size test above covers only seven places; a missing mask is caught here, as `read_text`
  // fails on null. An empty mask text is valid and means nothing is deleted.
  std::string mask = PW_TRY(snapshot::read_text(element(*a, 7)));
  auto bits = snapshot::parse_mask(mask);
  if (!bits) return err("máscara");
  s.deleted = std::move(*bits);
  return s;
}

// ---- Snapshot -----------------------------------------------------------------

Snapshot MergeState::snapshot() {
  Snapshot s;
  s.doc = doc_;
  s.vv = vv_;
  s.lamport = lamport_;
  s.reg.reserve(reg_.size());
  for (const auto& [p, r] : reg_) s.reg.emplace_back(p, r);
  for (const auto& [p, q] : seq_) {
    // Spans and marks are tested separately, so a sequence with marks but a zero `len` still has
    // its marks written.
    if (q.len > 0) s.seq.emplace_back(p, fugue::snapshot_spans(q));
    if (!q.marks.empty()) s.mk.emplace_back(p, q.marks);
  }
  s.pend = pend_;
  return s;
}

json::Value Snapshot::encode() const {
  json::Object o;
  o.insert("f", format);
  o.insert("doc", doc);
  o.insert("vv", vv.to_json());
  o.insert("l", lamport);

  {
    // Keys are built once before sorting, not in every comparison, and entries are pointed to, not
    // copied. Sorting makes the output independent of the order the registers have in the
    // snapshot.
    std::vector<std::pair<std::string, const std::pair<Path, Register>*>> sorted;
    sorted.reserve(reg.size());
    for (const auto& entry : reg) sorted.emplace_back(snapshot::path_key(entry.first), &entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
    json::Array arr;
    arr.reserve(sorted.size());
    for (const auto& [key, entry] : sorted) {
      const Register& r = entry->second;
      arr.emplace_back(json::Array{path::to_json(entry->first), r.value, json::Value(r.lamport),
                                   actor_text(r.actor), json::Value(r.ctr)});
    }
    o.insert("reg", std::move(arr));
  }

  {
    std::vector<std::pair<std::string, const SpanRecords*>> sorted;
    sorted.reserve(seq.size());
    for (const auto& [p, records] : seq) sorted.emplace_back(snapshot::path_key(p), &records);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
    json::Object obj;
    for (const auto& [key, records] : sorted) {
      json::Array arr;
      arr.reserve(records->size());
      // Reused for every record of the sequence, so `copy_to` has to overwrite all its fields; a
      // leftover embed or origin would show up in the next span.
      SnapshotSpan r;
      for (std::size_t i = 0; i < records->size(); ++i) {
        records->copy_to(i, r);
        arr.push_back(snapshot_span_to_json(r));
      }
      obj.insert(key, std::move(arr));
    }
    o.insert("seq", std::move(obj));
  }

  {
    std::vector<std::pair<std::string, const std::vector<Mark>*>> sorted;
    // Paths with an empty mark list are skipped, so such an entry and no entry at all encode
    // alike.
    for (const auto& [p, marks] : mk)
      if (!marks.empty()) sorted.emplace_back(snapshot::path_key(p), &marks);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
    json::Object obj;
    for (const auto& [key, marks] : sorted) {
      std::vector<const Mark*> ms;
      ms.reserve(marks->size());
      for (const Mark& m : *marks) ms.push_back(&m);
      // Marks are put in stamp order, so the order in which they were collected does not show in
      // the output.
      std::stable_sort(ms.begin(), ms.end(), [](const Mark* a, const Mark* b) { return a->stamp < b->stamp; });
      json::Array arr;
      arr.reserve(ms.size());
      for (const Mark* m : ms) arr.push_back(mark_to_json(*m));
      obj.insert(key, std::move(arr));
    }
    o.insert("mk", std::move(obj));
  }

  {
    std::vector<const PendingOp*> ps;
    ps.reserve(pend.size());
    for (const PendingOp& p : pend) ps.push_back(&p);
    std::stable_sort(ps.begin(), ps.end(), [](const PendingOp* a, const PendingOp* b) {
      return std::tie(a->actor, a->ctr) < std::tie(b->actor, b->ctr);
    });
    json::Array arr;
    arr.reserve(ps.size());
    for (const PendingOp* p : ps)
      arr.emplace_back(json::Array{actor_text(p->actor), json::Value(p->ctr), json::Value(p->lamport),
                                   p->op.to_json()});
    o.insert("pend", std::move(arr));
  }

  // Both of these fields are optional and are written only when set; an empty author list is still
  // written, as an empty array.
  if (authors) {
    json::Array arr;
    for (const std::string& a : *authors) arr.emplace_back(a);
    o.insert("authors", std::move(arr));
  }
  if (from_seq) o.insert("from_seq", *from_seq);
  return json::Value(std::move(o));
}

Result<Snapshot> Snapshot::from_json_bytes(std::span<const std::uint8_t> bytes) {
  return from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Snapshot> Snapshot::from_text(std::string_view text) {
  // No result here is not an error: the general parser below decides whether the text is valid.
  if (std::optional<Snapshot> plain = snapshot::detail::read_plain(text)) {
    // This route does not pass through `decode`, so the checks must be made here.
    PW_TRY(snapshot::detail::check_snapshot(*plain));
    return std::move(*plain);
  }
  json::Value value = PW_TRY(json::parse(text));
  return decode(value);
}

Result<Snapshot> Snapshot::decode(const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return err("no es un objeto");
  Snapshot s;

  const std::int64_t format = PW_TRY(snapshot::read_int(o->find("f")));
  // The format is tested before other fields, so that data of another layout is not read by these
  // rules.
  if (format != 1) return err("formato de instantánea no soportado: " + std::to_string(format));

  const json::Value* reg = o->find("reg");
  if (!reg || !reg->is_array()) return err("reg");
  s.reg.reserve(reg->as_array()->size());
  for (const json::Value& el : *reg->as_array()) s.reg.push_back(PW_TRY(read_register(el)));

  const json::Value* seq = o->find("seq");
  if (!seq || !seq->is_object()) return err("seq");
  for (const json::Member& m : *seq->as_object()) {
    std::optional<Path> p = snapshot::parse_path_key(m.key());
    if (!p) return err("ruta");
    const json::Array* records = m.value.as_array();
    if (!records) return err("seq");
    SpanRecords spans;
    spans.records.reserve(records->size());
    for (const json::Value& r : *records) {
      SnapshotSpan span = PW_TRY(snapshot_span_from_json(r));
      // Asked before each `push_back`, so a sequence too large for `SpanRecords` ends as an error
      // and not in the buffers.
      if (!spans.fits(span.text ? span.text->size() : 0, span.deleted.size())) return err("seq demasiado grande");
      spans.push_back(span);
    }
    s.seq.emplace_back(std::move(*p), std::move(spans));
  }

  // If this field is absent or not an object, there are simply no marks; once it is an object, one
  // bad entry fails the whole decode. `pend` below follows the same rule, whereas `reg` and `seq`
  // are required.
  if (const json::Value* mk = o->find("mk"); mk && mk->is_object()) {
    for (const json::Member& m : *mk->as_object()) {
      std::optional<Path> p = snapshot::parse_path_key(m.key());
      if (!p) return err("ruta");
      const json::Array* marks = m.value.as_array();
      if (!marks) return err("mk");
      std::vector<Mark> list;
      list.reserve(marks->size());
      for (const json::Value& el : *marks) list.push_back(PW_TRY(snapshot::detail::read_mark(el)));
      s.mk.emplace_back(std::move(*p), std::move(list));
    }
  }

  if (const json::Value* pend = o->find("pend"); pend && pend->is_array()) {
    s.pend.reserve(pend->as_array()->size());
    for (const json::Value& el : *pend->as_array()) s.pend.push_back(PW_TRY(snapshot::detail::read_pending(el)));
  }

  s.doc = PW_TRY(snapshot::read_text(o->find("doc")));
  const json::Value* vv = o->find("vv");
  if (!vv) return err("vv");
  s.vv = VersionVector::from_json(*vv);
  s.lamport = PW_TRY(snapshot::read_int(o->find("l")));

  if (const json::Value* authors = o->find("authors"); authors && authors->is_array()) {
    std::vector<std::string> list;
    // Elements that are not texts are skipped without an error. The list is set even if it ends up
    // empty, which keeps it distinct from an absent one.
    for (const json::Value& a : *authors->as_array())
      if (auto text = a.as_string()) list.emplace_back(*text);
    s.authors = std::move(list);
  }
  if (const json::Value* from = o->find("from_seq")) {
    if (auto n = from->as_i64()) s.from_seq = *n;
  }
  s.format = 1;

  PW_TRY(snapshot::detail::check_snapshot(s));
  return s;
}

// ---- Loading a state ----------------------------------------------------------

// Builds the state; `Snap` is `const Snapshot` (its parts copied) or
// `Snapshot` (its parts moved).
template <class Snap>
MergeState MergeState::load(Snap& snapshot) {
  // Constness picks the mode: a const snapshot is only read, any other has its parts moved out and
  // is left without them.
  constexpr bool kMove = !std::is_const_v<Snap>;
  auto take = [](auto& part) -> decltype(auto) {
    if constexpr (kMove)
      return std::move(part);
    else
      return static_cast<const std::remove_reference_t<decltype(part)>&>(part);
  };
  MergeState state(take(snapshot.doc));
  state.vv_ = take(snapshot.vv);
  state.lamport_ = snapshot.lamport;
  state.reg_.reserve(snapshot.reg.size());
  // If a path occurs twice, the later register wins.
  for (auto& [p, r] : snapshot.reg) state.reg_.insert_or_assign(take(p), take(r));
  state.seq_.reserve(snapshot.seq.size());
  for (auto& [p, records] : snapshot.seq) {
    if (records.empty()) continue;
    // Filled on the side and moved into the state only on success, so a failed load leaves no
    // half-built sequence.
    FugueSeq q;
    // Decoding has refused records that would not load; a snapshot built in
    // memory with such records loses that sequence rather than the program.
    if (fugue::load_spans(q, records)) state.seq_.insert_or_assign(take(p), std::move(q));
  }
  // Runs after the sequences are in place, because a mark is attached to its sequence. If there is
  // none, or `add_mark` refuses the mark, it becomes a waiting operation with its own stamp
  // instead of being lost. The path is copied each time, since the next mark of the same list
  // needs it again.
  for (auto& [p, marks] : snapshot.mk) {
    for (auto& m : marks) {
      FugueSeq* q = state.sequence(p);
      if (q && fugue::add_mark(*q, m)) continue;
      state.pend_.push_back(PendingOp{Op(MarkOp{p, m.start, m.end, m.name, m.value}), m.stamp.actor,
                                      m.stamp.ctr, m.stamp.lamport});
    }
  }
  // Marks put off above may already be waiting, so the snapshot's own operations are added after
  // them; assigning in that case would drop those marks.
  if (state.pend_.empty())
    state.pend_ = take(snapshot.pend);
  else
    state.pend_.insert(state.pend_.end(), snapshot.pend.begin(), snapshot.pend.end());
  // Left until the end, so that each waiting operation is tried against the complete state.
  if (!state.pend_.empty()) state.retry_pending();
  return state;
}

MergeState MergeState::from_snapshot(const Snapshot& snapshot) { return load(snapshot); }

// The named parameter is an lvalue of non-const type, so `load` is chosen in its moving form
// without a `std::move` here.
MergeState MergeState::from_snapshot(Snapshot&& snapshot) { return load(snapshot); }

MergeState snapshot::into_state(Snapshot&& snapshot) { return MergeState::from_snapshot(std::move(snapshot)); }

}  // namespace plumwick
