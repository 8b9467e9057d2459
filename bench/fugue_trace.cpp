// Replays real editing traces straight into the sequence CRDT: once as local
// edits (positions turned into origins, deletes into id ranges), then the
// recorded operations into a fresh replica as remote edits, then a snapshot
// round trip. Each figure carries, measured in the same run, its floor: the
// same edits applied to a plain contiguous buffer of characters (for the
// local and remote replays); the sequence's content held flat and copied once,
// every element's character (deleted ones included, as the records keep
// them) and one plain record per span (for the snapshot, the load and the
// copy); and for the UTF-16 conversions, a lookup in a flat array of every
// element's UTF-16 offset.
// Usage: fugue_trace [trace.json.gz ...]
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "bench/fugue_replay.h"
#include "bench/trace_file.h"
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

// The trace's edits on a plain buffer of characters, best of three: applying
// it with no sequence at all.
double plain_buffer_ms(const std::vector<bench::TraceEdit>& edits, std::u32string& text) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    text.clear();
    best = std::min(best, bench::time_ms([&] {
      for (const bench::TraceEdit& e : edits) {
        const auto at = static_cast<std::size_t>(e.pos);
        if (e.del > 0) text.erase(at, static_cast<std::size_t>(e.del));
        if (!e.ins.empty()) text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), e.ins.begin(), e.ins.end());
      }
    }));
  }
  return best;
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
  // Each figure is the best of three runs (the machine may be shared).
  FugueSeq local;
  double local_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    FugueSeq fresh;
    local_ms = std::min(local_ms, bench::time_ms([&] { bench::replay_local(fresh, edits, actor); }));
    local = std::move(fresh);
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
  }
  const bool same = fugue::plain_text(remote) == fugue::plain_text(local);

  std::vector<SnapshotSpan> records;
  double encode_ms = 1e300, load_ms = 1e300, copy_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    local.snapshot_cache.reset();
    encode_ms = std::min(encode_ms, bench::time_ms([&] { records = fugue::snapshot_spans(local); }));
    FugueSeq loaded;
    load_ms = std::min(load_ms, bench::time_ms([&] { (void)fugue::load_spans(loaded, records); }));
    copy_ms = std::min(copy_ms, bench::time_ms([&] { FugueSeq copy = local; }));
  }

  std::u32string plain;
  const double plain_ms = plain_buffer_ms(edits, plain);
  const bool plain_ok = plain == std::u32string(end->begin(), end->end());
  // The floor of the snapshot, the load and the copy: the same content held
  // flat, copied once. Every element's character, deleted ones included (the
  // records keep them), and one plain record per span.
  struct FlatSpan {
    ActorId actor;
    std::int64_t start, len;
    std::optional<OpId> origin;
    Side side;
    std::uint64_t deleted;
  };
  std::u32string all_chars;
  std::vector<FlatSpan> flat;
  for (auto g : local.order)
    for (auto x : local.groups[g].spans) {
      const Span& s = local.spans[x];
      all_chars.append(s.chars.begin(), s.chars.end());
      flat.push_back({s.actor, s.start, s.len, s.origin, s.side, s.deleted.empty() ? 0 : s.deleted[0]});
    }
  const double flat_copy_ms = bench::median_ms(31, [&] {
    std::u32string chars = all_chars;
    std::vector<FlatSpan> spans = flat;
    bench::must(chars.size() == all_chars.size() && spans.size() == flat.size(), "copy");
  });

  const std::string extra = "\"trace\":\"" + name + "\",\"edits\":" + std::to_string(edits.size()) +
                            ",\"correct\":" + (ok && same && plain_ok ? "true" : "false") +
                            ",\"spans\":" + std::to_string(local.spans.size()) +
                            ",\"groups\":" + std::to_string(local.order.size());
  bench::print_figure("fugue_local_apply", local_ms, "ms", bench::ref_members(local_ms, plain_ms) + "," + extra);
  bench::print_figure("fugue_remote_apply", remote_ms, "ms", bench::ref_members(remote_ms, plain_ms) + "," + extra);
  bench::print_figure("fugue_snapshot_spans", encode_ms, "ms", bench::ref_members(encode_ms, flat_copy_ms) + "," + extra);
  bench::print_figure("fugue_load_spans", load_ms, "ms", bench::ref_members(load_ms, flat_copy_ms) + "," + extra);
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
