// The snapshot text written straight from the state, without building a JSON
// value tree first: saving a large page writes megabytes of snapshot on every
// flush, and a tree of that size costs far more to build than to write. The
// bytes are those of `json::to_bytes(Snapshot::encode())`.
#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <tuple>

#include "common/base64.h"
#include "crdt/units/id_text.h"
#include "crdt/doc/snapshot.h"
#include "crdt/doc/snapshot_internal.h"

namespace plumwick {

namespace {

// Everything a snapshot text holds, by reference; filled from a `Snapshot`
// or from a live state.
struct Parts {
  std::int64_t format = 1;
  const std::string* doc = nullptr;
  const VersionVector* vv = nullptr;
  std::int64_t lamport = 0;
  std::vector<std::pair<const Path*, const Register*>> reg;
  // Each sequence's records: their JSON array text, or the records to
  // write it from.
  struct Records {
    const std::string* text = nullptr;
    const SpanRecords* records = nullptr;
  };
  std::vector<std::pair<const Path*, Records>> seq;
  std::vector<std::pair<const Path*, const std::vector<Mark>*>> mk;
  std::vector<const PendingOp*> pend;
  const std::optional<std::vector<std::string>>* authors = nullptr;
  std::optional<std::int64_t> from_seq;
};

using id_text::put_hex;
using id_text::put_int;

void put_actor(ActorId a, std::string& out) {
  out += '"';
  put_hex(a, out);
  out += '"';
}

void write_anchor(const Anchor& a, std::string& out) {
  out += "[\"";
  put_hex(a.id.actor, out);
  out += ':';
  put_int(a.id.ctr, out);
  out += a.after ? "\",\"a\"]" : "\",\"b\"]";
}

void put_span(const SpanRecords& list, const SpanRecord& s, std::string& out) {
  out += '[';
  put_actor(s.actor, out);
  out += ',';
  put_int(s.start, out);
  out += ',';
  put_int(s.len, out);
  out += ',';
  if (s.origin) {
    put_actor(s.origin->actor, out);
    out += ',';
    put_int(s.origin->ctr, out);
  } else {
    out += "null,0";
  }
  out += s.side == Side::left ? ",\"L\"," : ",\"R\",";
  if (s.has_embed())
    json::write(list.embed_of(s), out);
  else
    json::write_string(list.text_of(s), out);  // none: ""
  out += ",\"";
  out += snapshot::mask_text(list.mask_of(s));  // base64: nothing to escape
  out += "\"]";
}

void put_mark(const Mark& m, std::string& out) {
  out += '[';
  write_anchor(m.start, out);
  out += ',';
  write_anchor(m.end, out);
  out += ',';
  json::write_string(m.name, out);
  out += ',';
  json::write(m.value, out);
  out += ',';
  put_int(m.stamp.lamport, out);
  out += ',';
  put_actor(m.stamp.actor, out);
  out += ',';
  put_int(m.stamp.ctr, out);
  out += ']';
}

// Entries sorted by the text of their path key, as the encoder orders them.
// The keys are written side by side into one text, which the entries view.
template <class T>
class Keyed {
 public:
  explicit Keyed(const std::vector<std::pair<const Path*, T>>& entries) {
    std::size_t room = 0;
    for (const auto& [p, v] : entries) room += snapshot::detail::path_key_room(*p);
    keys_.reserve(room);
    std::vector<std::size_t> ends;
    ends.reserve(entries.size());
    for (const auto& [p, v] : entries) {
      snapshot::detail::append_path_key(*p, keys_);
      ends.push_back(keys_.size());
    }
    // Views taken once the text is whole: it no longer moves.
    sorted_.reserve(entries.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      sorted_.emplace_back(std::string_view(keys_).substr(from, ends[i] - from), entries[i].second);
      from = ends[i];
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const auto& a, const auto& b) { return json::compare_text(a.first, b.first) < 0; });
  }
  const std::vector<std::pair<std::string_view, T>>& sorted() const { return sorted_; }

 private:
  std::string keys_;
  std::vector<std::pair<std::string_view, T>> sorted_;
};

// An object of sorted entries. Two paths may share a key text (["a",1] and
// ["a","1"] read as one path); the object keeps the first place and the last
// value, as inserting into a JSON object does.
template <class T, class F>
void write_sorted_object(const Keyed<T>& keyed, std::string& out, F&& put_value) {
  const auto& sorted = keyed.sorted();
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1].first == sorted[i].first) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(sorted[i].first, out);
    out += ':';
    put_value(sorted[i].second);
  }
  out += '}';
}

// The room the JSON array of a sequence's records takes: its texts, with
// room for each record's other members and some escapes.
std::size_t records_room(const SpanRecords& records) {
  return 2 + records.text.size() + records.text.size() / 16 + records.size() * 64 + records.masks.size() * 2;
}

// Appends the JSON array of a sequence's records.
void put_records(const SpanRecords& records, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    put_span(records, records.records[i], out);
  }
  out += ']';
}

std::string records_text(const SpanRecords& records) {
  std::string out;
  out.reserve(records_room(records));
  put_records(records, out);
  return out;
}

void write_parts(const Parts& s, std::string& out) {
  std::size_t size = 256 + s.reg.size() * 96;
  for (const auto& [path, part] : s.seq) size += (part.text ? part.text->size() : records_room(*part.records)) + 64;
  out.reserve(out.size() + size);
  out += "{\"f\":";
  put_int(s.format, out);
  out += ",\"doc\":";
  json::write_string(*s.doc, out);
  out += ",\"vv\":{";
  bool first = true;
  for (const auto& [actor, ctr] : *s.vv) {
    if (ctr <= 0) continue;
    if (!first) out += ',';
    first = false;
    put_actor(actor, out);
    out += ':';
    put_int(ctr, out);
  }
  out += "},\"l\":";
  put_int(s.lamport, out);

  out += ",\"reg\":[";
  first = true;
  const Keyed regs(s.reg);
  for (const auto& [key, r] : regs.sorted()) {
    if (!first) out += ',';
    first = false;
    out += '[';
    out += key;  // the path key is the path's own JSON text
    out += ',';
    json::write(r->value, out);
    out += ',';
    put_int(r->lamport, out);
    out += ',';
    put_actor(r->actor, out);
    out += ',';
    put_int(r->ctr, out);
    out += ']';
  }

  out += "],\"seq\":";
  write_sorted_object(Keyed(s.seq), out, [&](const Parts::Records& part) {
    if (part.text)
      out += *part.text;
    else
      put_records(*part.records, out);
  });

  out += ",\"mk\":";
  std::vector<const Mark*> ms;
  write_sorted_object(Keyed(s.mk), out, [&](const std::vector<Mark>* marks) {
    ms.clear();
    for (const Mark& m : *marks) ms.push_back(&m);
    std::stable_sort(ms.begin(), ms.end(), [](const Mark* a, const Mark* b) { return a->stamp < b->stamp; });
    out += '[';
    for (std::size_t i = 0; i < ms.size(); ++i) {
      if (i) out += ',';
      put_mark(*ms[i], out);
    }
    out += ']';
  });

  out += ",\"pend\":[";
  std::vector<const PendingOp*> ps = s.pend;
  std::stable_sort(ps.begin(), ps.end(), [](const PendingOp* a, const PendingOp* b) {
    return std::tie(a->actor, a->ctr) < std::tie(b->actor, b->ctr);
  });
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i) out += ',';
    out += '[';
    put_actor(ps[i]->actor, out);
    out += ',';
    put_int(ps[i]->ctr, out);
    out += ',';
    put_int(ps[i]->lamport, out);
    out += ',';
    json::write(ps[i]->op.to_json(), out);
    out += ']';
  }
  out += ']';

  if (s.authors && *s.authors) {
    out += ",\"authors\":[";
    const auto& list = **s.authors;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      json::write_string(list[i], out);
    }
    out += ']';
  }
  if (s.from_seq) {
    out += ",\"from_seq\":";
    put_int(*s.from_seq, out);
  }
  out += '}';
}

}  // namespace

std::string Snapshot::to_text() const {
  Parts p;
  p.format = format;
  p.doc = &doc;
  p.vv = &vv;
  p.lamport = lamport;
  p.reg.reserve(reg.size());
  for (const auto& [path, r] : reg) p.reg.emplace_back(&path, &r);
  p.seq.reserve(seq.size());
  for (const auto& [path, records] : seq) p.seq.emplace_back(&path, Parts::Records{nullptr, &records});
  for (const auto& [path, marks] : mk)
    if (!marks.empty()) p.mk.emplace_back(&path, &marks);
  p.pend.reserve(pend.size());
  for (const PendingOp& op : pend) p.pend.push_back(&op);
  p.authors = &authors;
  p.from_seq = from_seq;
  std::string out;
  write_parts(p, out);
  return out;
}

std::vector<std::uint8_t> Snapshot::to_json_bytes() const {
  const std::string text = to_text();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string MergeState::snapshot_text() {
  Parts p;
  p.doc = &doc_;
  p.vv = &vv_;
  p.lamport = lamport_;
  p.reg.reserve(reg_.size());
  for (const auto& [path, r] : reg_) p.reg.emplace_back(&path, &r);
  p.seq.reserve(seq_.size());
  for (auto& [path, q] : seq_) {
    if (q.len > 0) {
      // Kept with the sequence until it changes: saving a page again writes
      // only what changed since the last save.
      if (!q.snapshot_text_cache)
        q.snapshot_text_cache = std::make_shared<const std::string>(records_text(fugue::snapshot_spans(q)));
      p.seq.emplace_back(&path, Parts::Records{&*q.snapshot_text_cache, nullptr});
    }
    if (!q.marks.empty()) p.mk.emplace_back(&path, &q.marks);
  }
  p.pend.reserve(pend_.size());
  for (const PendingOp& op : pend_) p.pend.push_back(&op);
  std::string out;
  write_parts(p, out);
  return out;
}

}  // namespace plumwick
