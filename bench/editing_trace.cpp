// Replays a real editing trace through one `Editor` on a paragraph block: one
// editor transaction per trace transaction (insert_text / delete_text, then
// take_changes), then applies every change, read back from its JSON text, to
// a second empty replica, then encodes and decodes the snapshot.
// Usage: editing_trace [trace.json.gz]   (default: automerge-paper)
// Prints {"figure":"editing_trace",...,"ref_ms":…,"ratio":…,"patches":N,
// "apply_ms":…,"remote_ms":…,"encode_ms":…,"snapshot_bytes":…,
// "stored_bytes":…,"decode_ms":…,"ok":true}. The reference is the sequence
// alone replaying the same trace as local edits (best of three, as
// bench/fugue_trace); `apply_ms` and `remote_ms` are each the best of three
// runs too, each on a new page and a new receiving replica. `stored_bytes` is the snapshot deflated, as the
// repository stores it.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/figure.h"
#include "bench/fugue_replay.h"
#include "bench/trace_file.h"
#include "crdt/doc/change.h"
#include "crdt/page/editor.h"
#include "crdt/json/json.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/doc/snapshot.h"
#include "engine/crypto/compress.h"

using namespace plumwick;

namespace {

using bench::read_gz;

struct Patch {
  std::size_t pos, del;
  std::string ins;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(PLUMWICK_BENCH_DATA) + "/automerge-paper.json.gz";
  std::string raw = read_gz(path);
  auto doc = json::parse(raw);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), raw.empty() ? "cannot read" : doc.error().message.c_str());
    return 1;
  }
  raw = std::string();
  std::vector<std::vector<Patch>> txns;
  std::size_t patches = 0;
  bool astral = false;
  for (const json::Value& txn : *(*doc)["txns"].as_array()) {
    std::vector<Patch>& out = txns.emplace_back();
    for (const json::Value& p : *txn["patches"].as_array()) {
      std::string ins(p.at(2).as_string().value_or(""));
      for (unsigned char c : ins)
        if (c >= 0xF0) astral = true;
      out.push_back({static_cast<std::size_t>(*p.at(0).as_i64()), static_cast<std::size_t>(*p.at(1).as_i64()),
                     std::move(ins)});
      ++patches;
    }
  }
  const std::string end_content(*(*doc)["endContent"].as_string());
  const std::vector<bench::TraceEdit> edits = bench::trace_edits(*doc);
  doc = json::Value();  // only the patches are needed from here on

  double sequence_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    FugueSeq seq;
    sequence_ms = std::min(sequence_ms, bench::time_ms([&] { bench::replay_local(seq, edits, ActorId(1)); }));
  }

  // Best of three, each on a new page and a new receiving replica, as the
  // peers beside it are timed (a run that lands on a busy core says little).
  double apply_ms = 1e300, remote_ms = 1e300;
  bool local_ok = true, remote_ok = true;
  std::optional<DocState> received;
  std::string block;
  for (int run = 0; run < 3; ++run) {
    // The page: one paragraph block.
    const ActorId actor(0x1234567890abcdefULL);
    Editor ed(DocState("page"), actor, false);
    block = (*ed.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p")}))[0];
    std::vector<Change> changes = ed.take_changes();
    // The benchmark's own list stays out of the figure: reserved, and its
    // pages touched once, before the clock starts.
    const std::size_t first = changes.size();
    changes.reserve(first + txns.size());
    changes.resize(changes.capacity());
    changes.resize(first);
    const EditTarget target = EditTarget::block(block);

    // Trace positions count code points; the editor takes UTF-16 offsets,
    // converted through the text itself (free while it holds nothing above
    // U+FFFF), as the interface's positions are.
    const Path text_path{"b", block, "t"};
    auto to_units = [&](std::size_t cp) {
      if (!astral) return Utf16Offset(cp);
      return fugue::index_to_utf16(ed.state.sequence(text_path), ElemIndex(cp));
    };
    const double apply_once = bench::time_ms([&] {
      for (const auto& txn : txns) {
        for (const Patch& p : txn) {
          if (p.del > 0) ed.delete_text(target, to_units(p.pos), to_units(p.pos + p.del));
          if (!p.ins.empty()) {
            ed.insert_text(target, to_units(p.pos), p.ins);
          }
        }
        ed.take_changes(changes);
      }
    });
    const FugueSeq* local = ed.state.sequence(Path{"b", block, "t"});
    local_ok = local_ok && local && rich_text::plain_text(fugue::runs(*local)) == end_content;

    // What travels to the other replica: each change's text, actor and first
    // counter. The sender's own change objects are let go first, as the other
    // device never holds them (and their memory is then the heap's to reuse,
    // as the local replica reused the trace's).
    std::vector<std::vector<std::uint8_t>> texts;
    std::vector<std::pair<ActorId, std::int64_t>> stamps;
    texts.reserve(changes.size());
    stamps.reserve(changes.size());
    for (const Change& c : changes) {
      texts.push_back(c.to_json_bytes());
      stamps.emplace_back(c.actor, c.ctr);
    }
    changes = std::vector<Change>();
    DocState remote("page");
    bool read_ok = true;
    const double remote_once = bench::time_ms([&] {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        auto c = Change::from_json_bytes(texts[i], stamps[i].first, stamps[i].second);
        if (!c) {
          read_ok = false;
          continue;
        }
        remote.apply_change(*c);
      }
    });
    const FugueSeq* rseq = remote.sequence(Path{"b", block, "t"});
    remote_ok = remote_ok && read_ok && rseq && rich_text::plain_text(fugue::runs(*rseq)) == end_content;

    apply_ms = std::min(apply_ms, apply_once);
    remote_ms = std::min(remote_ms, remote_once);
    received = std::move(remote);
  }
  DocState& remote = *received;

  // The text the repository stores, written straight from the state.
  std::string bytes;
  const double encode_ms = bench::time_ms([&] { bytes = remote.snapshot_text(); });
  std::optional<DocState> loaded;
  const double decode_ms = bench::time_ms([&] {
    auto snap = Snapshot::from_text(bytes);
    if (snap) loaded = DocState::from_snapshot(*snap);
  });
  const FugueSeq* lseq = loaded ? loaded->sequence(Path{"b", block, "t"}) : nullptr;
  const bool decode_ok = lseq && rich_text::plain_text(fugue::runs(*lseq)) == end_content;
  const std::size_t stored_bytes = crypto::deflate(crypto::as_bytes(bytes)).size();

  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  char extra[512];
  std::snprintf(extra, sizeof extra,
                "\"trace\":\"%s\",\"patches\":%zu,\"apply_ms\":%.3f,\"remote_ms\":%.3f,\"encode_ms\":%.3f,"
                "\"snapshot_bytes\":%zu,\"stored_bytes\":%zu,\"decode_ms\":%.3f,\"ok\":%s",
                name.c_str(), patches, apply_ms, remote_ms, encode_ms, bytes.size(), stored_bytes, decode_ms,
                local_ok && remote_ok && decode_ok ? "true" : "false");
  bench::print_figure("editing_trace", apply_ms, "ms", bench::ref_members(apply_ms, sequence_ms) + "," + extra);
  return 0;
}
