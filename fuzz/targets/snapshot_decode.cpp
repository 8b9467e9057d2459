// Snapshot decoding through `DocState`. A snapshot that loads re-encodes to a
// canonical text that loads again to itself. The state built from it writes a
// snapshot that is a fixed point too: loaded and written again, it gives the
// same text. (It may differ from the loaded one: a mark whose ends name no
// element of its sequence waits among the pending ops.) The one-pass reader
// behind `from_text` agrees with the value-tree reader on every text.
#include <string>

#include "crdt/page/doc_state.h"
#include "crdt/json/json.h"
#include "crdt/doc/snapshot.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(snapshot_decode) {
  auto snapshot = Snapshot::from_text(data);
  // The text read through a value tree gives the same snapshot or fault.
  auto value = json::parse(data);
  auto by_tree = value ? Snapshot::decode(*value) : Result<Snapshot>(std::unexpected(value.error()));
  PW_FUZZ_CHECK(by_tree.has_value() == snapshot.has_value(), "both readers accept the same texts");
  if (!snapshot) {
    PW_FUZZ_CHECK(by_tree.error().message == snapshot.error().message, "both readers report the same fault");
    return;
  }
  PW_FUZZ_CHECK(by_tree->to_text() == snapshot->to_text(), "both readers read the same snapshot");
  const std::string text = snapshot->to_text();
  auto again = Snapshot::from_text(text);
  PW_FUZZ_CHECK(again.has_value(), "a loaded snapshot re-encodes to a text that loads");
  PW_FUZZ_CHECK(again->to_text() == text, "a snapshot's canonical text is a fixed point");
  DocState state = DocState::from_snapshot(*snapshot);
  state.refresh();
  const std::string written = state.snapshot_text();
  auto reloaded = Snapshot::from_text(written);
  PW_FUZZ_CHECK(reloaded.has_value(), "the state's snapshot loads");
  PW_FUZZ_CHECK(reloaded->to_text() == written, "the state's snapshot re-encodes to itself");
  PW_FUZZ_CHECK(DocState::from_snapshot(*reloaded).snapshot_text() == written,
                "the state's snapshot gives back the same state");
}
