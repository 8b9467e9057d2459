// Change decoding and merging through `DocState`. Each input line is one
// change text, by one of two actors in turn at its next counter. A change
// that decodes re-encodes to a text that decodes to the same change; the
// state the changes build writes a snapshot that loads and re-encodes to
// itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "crdt/change.h"
#include "crdt/doc_state.h"
#include "crdt/json.h"
#include "crdt/snapshot.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(change_decode) {
  DocState state("fuzz");
  const ActorId actors[2] = {ActorId(0x1111), ActorId(0xfeedface)};
  std::size_t line = 0;
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    const std::string_view text = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    const ActorId actor = actors[line++ % 2];
    const std::int64_t ctr = state.next_counter(actor);
    auto change = Change::from_text(text, actor, ctr);
    if (!change) continue;
    const std::string encoded = json::to_text(change->to_json());
    auto again = Change::from_text(encoded, actor, ctr);
    PW_FUZZ_CHECK(again.has_value(), "a decoded change re-encodes to a text that decodes");
    PW_FUZZ_CHECK(json::to_text(again->to_json()) == encoded, "a change's text is a fixed point");
    state.apply_change(*change);
  }
  state.refresh();
  const std::string text = state.snapshot_text();
  auto snapshot = Snapshot::from_text(text);
  PW_FUZZ_CHECK(snapshot.has_value(), "the state's snapshot loads");
  PW_FUZZ_CHECK(snapshot->to_text() == text, "the state's snapshot re-encodes to itself");
  DocState loaded = DocState::from_snapshot(*snapshot);
  PW_FUZZ_CHECK(loaded.snapshot_text() == text, "the loaded state writes the same snapshot");
}
