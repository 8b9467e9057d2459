// Replays real editing traces straight into the sequence CRDT: once as local
// edits (positions turned into origins, deletes into id ranges), then the
// recorded operations into a fresh replica as remote edits, then a snapshot
// round trip. Each figure carries, measured in the same run, its floor: the
// same edits applied to a plain contiguous buffer of characters (for the
// local and remote replays); the same spans held flat (one plain record per
// span, every element's character, deleted ones included, in one buffer, the
// deleted bits in another, and each actor's spans sorted by counter) and
// written as flat records, read back from them with the checks a load cannot
// do without, or copied (for the snapshot, the load and the copy); and for
// the UTF-16 conversions, a lookup in a flat array of every element's UTF-16
// offset.
// Usage: fugue_trace [trace.json.gz ...]
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "bench/fugue_replay.h"
#include "bench/trace_file.h"
#include "crdt/sequence/counter_bands.h"
#include "crdt/sequence/fugue.h"
#include "crdt/json/json.h"

using namespace plumwick;

namespace {

using bench::read_gz;

struct RecordedOp {
  bool is_delete;
  OpId id;
  std::optional<OpId> origin;
  Side side;
  std::vector<char32_t> chars;
  std::vector<IdRange> ranges;
};

// A sequence's spans held flat: what the sequence keeps, with nothing for
// editing it. Each actor's spans by first counter make the index a load
// builds to find origins.
struct FlatSpan {
  ActorId actor;
  std::int64_t start = 0, len = 0;
  std::optional<OpId> origin;
  Side side = Side::right;
  std::uint32_t chars_at = 0;  // in FlatSeq::chars, `len` of them
  std::uint32_t deleted_at = 0, deleted_words = 0;  // in FlatSeq::deleted
};
struct FlatStart {
  std::int64_t start;
  std::uint32_t span;
};
struct FlatSeq {
  std::vector<FlatSpan> spans;  // in document order
  std::u32string chars;
  std::vector<std::uint64_t> deleted;
  std::vector<std::pair<ActorId, std::vector<FlatStart>>> index;
};

// The same spans as flat records: the texts in UTF-8 in one buffer, the
// deletion masks (LSB first, no trailing zero bytes) in another.
struct FlatRecord {
  ActorId actor;
  std::int64_t start = 0, len = 0;
  std::optional<OpId> origin;
  Side side = Side::right;
  std::uint32_t text_at = 0, text_len = 0, mask_at = 0, mask_len = 0;
};
struct FlatRecords {
  std::vector<FlatRecord> records;
  std::string text;
  std::vector<std::uint8_t> masks;
};

// Copies what names a span's elements and places them: a record and a span
// say it alike.
template <class From, class To>
void same_place(const From& from, To& to) {
  to.actor = from.actor;
  to.start = from.start;
  to.len = from.len;
  to.origin = from.origin;
  to.side = from.side;
}

FlatSeq flat_of(const FugueSeq& seq) {
  FlatSeq flat;
  for (auto g : seq.order)
    for (auto x : seq.groups[g].spans) {
      const Span& s = seq.spans[x];
      flat.spans.push_back({s.actor, s.start, s.len, s.origin, s.side, static_cast<std::uint32_t>(flat.chars.size()),
                            static_cast<std::uint32_t>(flat.deleted.size()), static_cast<std::uint32_t>(s.deleted.size())});
      const auto chars = seq.chars_of(s);
      flat.chars.append(chars.begin(), chars.end());
      flat.deleted.insert(flat.deleted.end(), s.deleted.begin(), s.deleted.end());
    }
  return flat;
}

// The floor of writing the records: each span's text encoded and its mask
// written, into buffers reserved once.
FlatRecords flat_encode(const FlatSeq& flat) {
  FlatRecords out;
  out.records.reserve(flat.spans.size());
  out.text.reserve(flat.chars.size());
  out.masks.reserve(flat.deleted.size() * 8);
  for (const FlatSpan& s : flat.spans) {
    FlatRecord& r = out.records.emplace_back();
    same_place(s, r);
    r.text_at = static_cast<std::uint32_t>(out.text.size());
    for (std::int64_t k = 0; k < s.len; ++k) {
      const char32_t c = flat.chars[s.chars_at + static_cast<std::size_t>(k)];
      if (c < 0x80)
        out.text.push_back(static_cast<char>(c));
      else
        utf::append(out.text, c);
    }
    r.text_len = static_cast<std::uint32_t>(out.text.size() - r.text_at);
    r.mask_at = static_cast<std::uint32_t>(out.masks.size());
    for (std::uint32_t w = 0; w < s.deleted_words; ++w)
      for (int b = 0; b < 8; ++b) out.masks.push_back(static_cast<std::uint8_t>(flat.deleted[s.deleted_at + w] >> (8 * b)));
    while (out.masks.size() > r.mask_at && out.masks.back() == 0) out.masks.pop_back();
    r.mask_len = static_cast<std::uint32_t>(out.masks.size() - r.mask_at);
  }
  return out;
}

// The floor of loading them: the texts decoded and their lengths checked
// (every byte widened in one pass, as a load does, and the records not in
// ASCII decoded after them), the masks read,
// each actor's spans sorted by counter and checked for overlaps, and each
// origin found among the spans (the neighbours first, as most origins are
// there, then its actor's spans, sorted and searched the way a load does).
bool flat_load(const FlatRecords& in, FlatSeq& flat) {
  flat = {};
  flat.spans.reserve(in.records.size());
  flat.deleted.reserve(in.masks.size() / 8 + in.records.size());
  const auto ascii = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  const bool all_ascii = ascii(in.text);
  flat.chars.assign(in.text.begin(), in.text.end());
  std::vector<FlatStart>* starts = nullptr;
  for (const FlatRecord& r : in.records) {
    FlatSpan& s = flat.spans.emplace_back();
    same_place(r, s);
    const std::string_view text(in.text.data() + r.text_at, r.text_len);
    if (all_ascii || ascii(text)) {
      s.chars_at = r.text_at;
      if (r.text_len != r.len || r.start < 1) return false;
    } else {
      s.chars_at = static_cast<std::uint32_t>(flat.chars.size());
      auto cps = utf::decode(text);
      if (!cps) return false;
      flat.chars.append(cps->begin(), cps->end());
      if (static_cast<std::int64_t>(flat.chars.size() - s.chars_at) != r.len || r.start < 1) return false;
    }
    s.deleted_at = static_cast<std::uint32_t>(flat.deleted.size());
    for (std::uint32_t b = 0; b < r.mask_len; ++b) {
      if (b % 8 == 0) flat.deleted.push_back(0);
      flat.deleted.back() |= std::uint64_t{in.masks[r.mask_at + b]} << (8 * (b % 8));
    }
    s.deleted_words = static_cast<std::uint32_t>(flat.deleted.size() - s.deleted_at);
    if (!starts || flat.index.back().first != r.actor) {
      auto it = std::find_if(flat.index.begin(), flat.index.end(), [&](const auto& e) { return e.first == r.actor; });
      if (it == flat.index.end()) it = flat.index.insert(it, {r.actor, {}});
      starts = &it->second;
    }
    starts->push_back({r.start, static_cast<std::uint32_t>(flat.spans.size() - 1)});
  }
  const auto start_of = [](const FlatStart& e) { return e.start; };
  std::vector<CounterBands> bands(flat.index.size());
  for (std::size_t a = 0; a < flat.index.size(); ++a) {
    auto& list = flat.index[a].second;
    std::int64_t least = list[0].start, most = list[0].start;
    for (const FlatStart& e : list) {
      least = std::min(least, e.start);
      most = std::max(most, e.start + flat.spans[e.span].len - 1);
    }
    bands[a].sort(list, least, most, start_of);
    for (std::size_t k = 1; k < list.size(); ++k)
      if (list[k - 1].start + flat.spans[list[k - 1].span].len > list[k].start) return false;
  }
  const auto holds = [&](std::size_t k, const OpId& o) {
    const FlatSpan& c = flat.spans[k];
    return c.actor == o.actor && o.ctr >= c.start && o.ctr < c.start + c.len;
  };
  for (std::size_t i = 0; i < flat.spans.size(); ++i) {
    const auto& o = flat.spans[i].origin;
    if (!o || (i > 0 && holds(i - 1, *o)) || (i + 1 < flat.spans.size() && holds(i + 1, *o))) continue;
    auto it = std::find_if(flat.index.begin(), flat.index.end(), [&](const auto& e) { return e.first == o->actor; });
    if (it == flat.index.end()) return false;
    const FlatStart* at = bands[static_cast<std::size_t>(it - flat.index.begin())].floor(it->second, o->ctr, start_of);
    if (!at || !holds(at->span, *o)) return false;
  }
  return true;
}

// The trace's edits on a plain buffer of characters: applying it with no
// sequence at all.
double plain_buffer_ms(const std::vector<bench::TraceEdit>& edits, std::u32string& text) {
  text.clear();
  return bench::time_ms([&] {
    for (const bench::TraceEdit& e : edits) {
      const auto at = static_cast<std::size_t>(e.pos);
      if (e.del > 0) text.erase(at, static_cast<std::size_t>(e.del));
      if (!e.ins.empty()) text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), e.ins.begin(), e.ins.end());
    }
  });
}

void run(const std::string& path) {
  auto text = read_gz(path);
  auto doc = json::parse(text);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), doc.error().message.c_str());
    return;
  }
  const std::vector<bench::TraceEdit> edits = bench::trace_edits(*doc);
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));

  const ActorId actor(0x1234567890abcdefULL);
  std::vector<RecordedOp> ops;
  ops.reserve(edits.size() * 2);
  // Each figure is the best of three runs (the machine may be shared), and
  // each replay's floor, the plain buffer, runs right after each of its runs:
  // the machine's speed changes for seconds at a time, and a floor measured
  // apart could fall in another spell than its figure.
  std::u32string plain;
  double plain_local_ms = 1e300, plain_remote_ms = 1e300;
  FugueSeq local;
  double local_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    FugueSeq fresh;
    local_ms = std::min(local_ms, bench::time_ms([&] { bench::replay_local(fresh, edits, actor); }));
    local = std::move(fresh);
    plain_local_ms = std::min(plain_local_ms, plain_buffer_ms(edits, plain));
  }
  {
    // The operations kept for the remote replay, in an untimed pass.
    FugueSeq again;
    bench::replay_local(again, edits, actor,
                        [&](bool is_delete, const OpId& id, const std::optional<OpId>& origin, Side side,
                            const std::vector<char32_t>& chars, const std::vector<IdRange>& ranges) {
                          ops.push_back({is_delete, id, origin, side, chars, ranges});
                        });
  }
  auto end = utf::decode(*(*doc)["endContent"].as_string());
  const bool ok = fugue::plain_text(local) == std::u32string(end->begin(), end->end());

  FugueSeq remote;
  double remote_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    FugueSeq fresh;
    remote_ms = std::min(remote_ms, bench::time_ms([&] {
      for (const RecordedOp& op : ops) {
        if (op.is_delete)
          fugue::delete_ranges(fresh, op.ranges);
        else
          fugue::integrate(fresh, op.id, op.origin, op.side, op.chars);
      }
    }));
    remote = std::move(fresh);
    plain_remote_ms = std::min(plain_remote_ms, plain_buffer_ms(edits, plain));
  }
  const bool same = fugue::plain_text(remote) == fugue::plain_text(local);

  SpanRecords records;
  double encode_ms = 1e300, load_ms = 1e300, copy_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    // The records of the run before are freed first, as the reference's
    // are: the figure is the writing, not the freeing of an earlier result.
    local.snapshot_cache.reset();
    records = {};
    encode_ms = std::min(encode_ms, bench::time_ms([&] { records = fugue::snapshot_spans(local); }));
    FugueSeq loaded;
    load_ms = std::min(load_ms, bench::time_ms([&] { (void)fugue::load_spans(loaded, records); }));
    copy_ms = std::min(copy_ms, bench::time_ms([&] { FugueSeq copy = local; }));
  }

  const bool plain_ok = plain == std::u32string(end->begin(), end->end());
  // The floors of the snapshot, the load and the copy: the same spans held
  // flat, written as flat records, read back and copied.
  const FlatSeq flat = flat_of(local);
  FlatRecords flat_records;
  double flat_encode_ms = 1e300;
  for (int run = 0; run < 11; ++run) {
    flat_records = {};
    flat_encode_ms = std::min(flat_encode_ms, bench::time_ms([&] { flat_records = flat_encode(flat); }));
  }
  FlatSeq flat_loaded;
  bool flat_ok = true;
  double flat_load_ms = 1e300;
  for (int run = 0; run < 11; ++run) {
    flat_loaded = {};
    flat_load_ms = std::min(flat_load_ms, bench::time_ms([&] { flat_ok &= flat_load(flat_records, flat_loaded); }));
  }
  flat_ok &= flat_loaded.spans.size() == flat.spans.size() && flat_loaded.deleted == flat.deleted;
  for (std::size_t i = 0; flat_ok && i < flat.spans.size(); ++i) {
    const auto chars_of = [](const FlatSeq& f, std::size_t k) {
      return std::u32string_view(f.chars).substr(f.spans[k].chars_at, static_cast<std::size_t>(f.spans[k].len));
    };
    flat_ok &= chars_of(flat_loaded, i) == chars_of(flat, i);
  }
  const double flat_copy_ms = bench::median_ms(11, [&] {
    FlatSeq copy = flat_loaded;
    bench::must(copy.spans.size() == flat.spans.size(), "copy");
  });
  bench::must(flat_ok, "flat records");

  const std::string extra = "\"trace\":\"" + name + "\",\"edits\":" + std::to_string(edits.size()) +
                            ",\"correct\":" + (ok && same && plain_ok ? "true" : "false") +
                            ",\"spans\":" + std::to_string(local.spans.size()) +
                            ",\"groups\":" + std::to_string(local.order.size());
  bench::print_figure("fugue_local_apply", local_ms, "ms", bench::ref_members(local_ms, plain_local_ms) + "," + extra);
  bench::print_figure("fugue_remote_apply", remote_ms, "ms", bench::ref_members(remote_ms, plain_remote_ms) + "," + extra);
  bench::print_figure("fugue_snapshot_spans", encode_ms, "ms", bench::ref_members(encode_ms, flat_encode_ms) + "," + extra);
  bench::print_figure("fugue_load_spans", load_ms, "ms", bench::ref_members(load_ms, flat_load_ms) + "," + extra);
  bench::print_figure("fugue_copy", copy_ms, "ms", bench::ref_members(copy_ms, flat_copy_ms) + "," + extra);
}

// UTF-16 offset conversions in a long text with astral characters spread
// through it (the editor converts an offset on every keystroke).
void run_utf16() {
  FugueSeq seq;
  std::vector<char32_t> chunk;
  for (int i = 0; i < 49; ++i) chunk.push_back(U'a' + static_cast<char32_t>(i % 26));
  chunk.push_back(U'\U0001F600');
  std::int64_t ctr = 1;
  for (int i = 0; i < 2000; ++i) {
    auto at = fugue::origin_at(seq, (i * 7919) % (seq.visible + 1));
    fugue::integrate(seq, {ActorId(1), ctr}, at.origin, at.side, chunk);
    ctr += static_cast<std::int64_t>(chunk.size());
  }
  const std::size_t units = fugue::index_to_utf16(&seq, ElemIndex(static_cast<std::size_t>(seq.visible))).value;
  std::size_t sink = 0;
  const int rounds = 100000;
  const double ms = bench::time_ms([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::size_t off = (static_cast<std::size_t>(i) * 104729u) % (units + 1);
      const ElemIndex n = fugue::utf16_to_index(&seq, Utf16Offset(off));
      sink += fugue::index_to_utf16(&seq, n).value;
    }
  });
  // The floor: each element's UTF-16 offset in one flat array, searched.
  std::vector<std::size_t> offsets{0};
  for (char32_t c : fugue::plain_text(seq)) offsets.push_back(offsets.back() + (c > 0xFFFF ? 2 : 1));
  std::size_t ref_sink = 0;
  const double ref_ms = bench::time_ms([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::size_t off = (static_cast<std::size_t>(i) * 104729u) % (units + 1);
      // The elements that start below the offset, as the sequence counts.
      const auto n = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), off) - offsets.begin());
      ref_sink += offsets[n];
    }
  });
  bench::print_figure("fugue_utf16_conversion", ms * 1000.0 / rounds, "us",
                      bench::ref_members(ms * 1000.0 / rounds, ref_ms * 1000.0 / rounds, "ref_us") +
                          ",\"same\":" + (ref_sink == sink ? "true" : "false") + ",\"elements\":" + std::to_string(seq.visible) + ",\"spans\":" + std::to_string(seq.spans.size()) +
                          ",\"check\":" + std::to_string(sink % 10));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
  if (paths.empty()) {
    paths.push_back(std::string(PLUMWICK_BENCH_DATA) + "/automerge-paper.json.gz");
    paths.push_back(std::string(PLUMWICK_BENCH_DATA) + "/seph-blog1.json.gz");
  }
  for (const auto& p : paths) run(p);
  run_utf16();
}
