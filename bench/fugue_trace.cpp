// Replays real editing traces straight into the sequence CRDT: once as local
// edits (positions turned into origins, deletes into id ranges), then the
// recorded operations into a fresh replica as remote edits, then a snapshot
// round trip. Usage: fugue_trace [trace.json.gz ...]
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/fugue.h"
#include "crdt/json.h"

using namespace plumwick;

namespace {

std::string read_gz(const std::string& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

struct Edit {
  std::int64_t pos, del;
  std::vector<char32_t> ins;
};

struct RecordedOp {
  bool is_delete;
  OpId id;
  std::optional<OpId> origin;
  Side side;
  std::vector<char32_t> chars;
  std::vector<IdRange> ranges;
};

void run(const std::string& path) {
  auto text = read_gz(path);
  auto doc = json::parse(text);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), doc.error().message.c_str());
    return;
  }
  std::vector<Edit> edits;
  for (const auto& txn : *(*doc)["txns"].as_array())
    for (const auto& p : *txn["patches"].as_array())
      edits.push_back({*p.at(0).as_i64(), *p.at(1).as_i64(), *utf::decode(*p.at(2).as_string())});
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));

  const ActorId actor(0x1234567890abcdefULL);
  std::vector<RecordedOp> ops;
  ops.reserve(edits.size() * 2);
  // Local edits; `record` also keeps the operations for the remote replay
  // (done in a second, untimed pass so that only the sequence is measured).
  auto replay_local = [&](FugueSeq& local, bool record) {
    std::int64_t ctr = 1;
    std::vector<IdRange> ranges;
    for (const Edit& e : edits) {
      if (e.del > 0) {
        ranges.clear();
        for (const OpId& id : fugue::ids_between(local, e.pos, e.pos + e.del)) {
          if (!ranges.empty() && ranges.back().actor == id.actor && ranges.back().to + 1 == id.ctr)
            ranges.back().to = id.ctr;
          else
            ranges.push_back({id.actor, id.ctr, id.ctr});
        }
        fugue::delete_ranges(local, ranges);
        if (record) ops.push_back({true, {actor, ctr}, std::nullopt, Side::right, {}, ranges});
        ++ctr;
      }
      if (!e.ins.empty()) {
        auto at = fugue::origin_at(local, e.pos);
        OpId id{actor, ctr};
        fugue::integrate(local, id, at.origin, at.side, e.ins);
        ctr += static_cast<std::int64_t>(e.ins.size());
        if (record) ops.push_back({false, id, at.origin, at.side, e.ins, {}});
      }
    }
  };
  FugueSeq local;
  const double local_ms = bench::time_ms([&] { replay_local(local, false); });
  {
    FugueSeq again;
    replay_local(again, true);
  }
  auto end = utf::decode(*(*doc)["endContent"].as_string());
  const bool ok = fugue::plain_text(local) == std::u32string(end->begin(), end->end());

  FugueSeq remote;
  const double remote_ms = bench::time_ms([&] {
    for (const RecordedOp& op : ops) {
      if (op.is_delete)
        fugue::delete_ranges(remote, op.ranges);
      else
        fugue::integrate(remote, op.id, op.origin, op.side, op.chars);
    }
  });
  const bool same = fugue::plain_text(remote) == fugue::plain_text(local);

  std::vector<SnapshotSpan> records;
  const double encode_ms = bench::time_ms([&] { records = fugue::snapshot_spans(local); });
  FugueSeq loaded;
  const double load_ms = bench::time_ms([&] { (void)fugue::load_spans(loaded, records); });

  const std::string extra = "\"trace\":\"" + name + "\",\"edits\":" + std::to_string(edits.size()) +
                            ",\"correct\":" + (ok && same ? "true" : "false") +
                            ",\"spans\":" + std::to_string(local.spans.size()) +
                            ",\"groups\":" + std::to_string(local.order.size());
  bench::print_figure("fugue_local_apply", local_ms, "ms", extra);
  bench::print_figure("fugue_remote_apply", remote_ms, "ms", extra);
  bench::print_figure("fugue_snapshot_spans", encode_ms, "ms", extra);
  bench::print_figure("fugue_load_spans", load_ms, "ms", extra);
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
}
