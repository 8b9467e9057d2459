// The derived page view: a full derivation of a page of 5000 blocks, and the
// refresh that follows one keystroke in one block.
//
//   derive_5000_blocks       ms for `DocState::refresh` after a change to
//                            the tree (a top-level block with its children
//                            moved): the moved blocks placed again in the
//                            earlier page's tree (median of 15 rounds, or of
//                            the rounds given as the first argument);
//                            "full_ms": `DocState::page_meta`, the whole
//                            page derived with nothing to reuse (the texts'
//                            runs caches still fresh);
//                            "cold_ms": that on a state just loaded from its
//                            snapshot (every text's runs computed)
//   refresh_after_keystroke  ms for `DocState::refresh` after one typed
//                            character, averaged over 2000 keystrokes
// References, in the same run: for the derivation, one walk over the same
// blocks collecting their plain text; for the refresh, the typed block's
// text read from its sequence and made plain (what any refresh must redo).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/page/block_records.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/fugue.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/doc/snapshot.h"

using namespace plumwick;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // 1000 top-level blocks with four children each; every block has a text.
  std::vector<BlockRecord> records;
  for (int i = 0; i < 1000; ++i) {
    BlockRecord top(i % 10 == 0 ? "h2" : "todo",
                    rich_text::from_text("Block " + std::to_string(i) + " with a line of ordinary text"));
    if (top.t == "h2") top.a["toggle"] = json::Value(true);
    for (int k = 0; k < 4; ++k)
      top.kids.push_back(BlockRecord("p", rich_text::from_text("Child " + std::to_string(k) + " of a block, some words")));
    records.push_back(std::move(top));
  }
  Editor ed(DocState("bench"), ActorId(0xbe), false);
  auto ids = ed.insert_blocks(std::nullopt, std::nullopt, records);
  if (!ids) return 1;
  ed.take_changes();
  DocState& state = ed.state;
  state.refresh();
  const std::size_t blocks = state.page()->blocks.size();

  std::vector<double> warm, full, walk;
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    ed.move_blocks({(*ids)[static_cast<std::size_t>(i) % ids->size()]}, std::nullopt, std::nullopt);
    PageMeta fresh;
    full.push_back(bench::time_ms([&] { fresh = state.page_meta(); }));
    sink += fresh.blocks.size();
    ed.move_blocks({(*ids)[static_cast<std::size_t>(i + 1) % ids->size()]}, std::nullopt, std::nullopt);
    warm.push_back(bench::time_ms([&] { state.refresh(); }));
    walk.push_back(bench::time_ms([&] {
      for (const auto& [id, b] : state.page()->blocks)
        if (b.text) sink += rich_text::plain_text(*b.text).size();
    }));
  }
  std::vector<double> cold;
  const Snapshot snap = state.snapshot();
  for (int i = 0; i < 5; ++i) {
    DocState loaded = DocState::from_snapshot(snap);
    PageMeta fresh;
    cold.push_back(bench::time_ms([&] { fresh = loaded.page_meta(); }));
  }
  state.refresh();
  bench::print_figure("derive_5000_blocks", median(warm), "ms",
                      bench::ref_members(median(warm), median(walk)) + ",\"blocks\":" + std::to_string(blocks) +
                          ",\"full_ms\":" + std::to_string(median(full)) +
                          ",\"cold_ms\":" + std::to_string(median(cold)));

  // Typing into one block: each keystroke, then the refresh.
  const std::string target = (*ids)[500];
  const FugueSeq& typed = state.seq().at(Path{"b", target, "t"});
  double total = 0, ref_total = 0;
  constexpr int kKeys = 2000;
  for (int i = 0; i < kKeys; ++i) {
    ed.insert_text(EditTarget::block(target), Utf16Offset(static_cast<std::size_t>(i)), "x");
    total += bench::time_ms([&] { state.refresh(); });
    // The runs cache is fresh after the refresh: read them from a copy whose
    // cache starts empty, as the refresh found it.
    FugueSeq copy = typed;
    copy.runs_cache.reset();
    ref_total += bench::time_ms([&] { sink += rich_text::plain_text(fugue::runs(copy)).size(); });
  }
  ed.take_changes();
  bench::must(sink > 0, "work");
  bench::print_figure("refresh_after_keystroke", total / kKeys, "ms", bench::ref_members(total / kKeys, ref_total / kKeys));
  return 0;
}
