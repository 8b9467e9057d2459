// Change decoding and merging through `DocState`. Each input line is one
// change text, by one of two actors in turn at its next counter. The text
// readers and the value-tree reader read each the same way. A change that
// decodes re-encodes to a text that decodes to the same change; the
// state the changes build writes a snapshot that loads and re-encodes to
// itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "crdt/json/json.h"
#include "crdt/doc/snapshot.h"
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
    // The text readers and the value-tree reader agree on every text.
    auto value = json::parse(text);
    auto tree = value ? Change::from_json(*value, actor, ctr) : Result<Change>(std::unexpected(value.error()));
    PW_FUZZ_CHECK(change.has_value() == tree.has_value(), "both readers accept the same texts");
    if (!change) {
      PW_FUZZ_CHECK(change.error().message == tree.error().message, "both readers refuse with the same error");
      continue;
    }
    PW_FUZZ_CHECK(change->to_json_bytes() == tree->to_json_bytes() && change->lamport == tree->lamport &&
                      change->time == tree->time && change->ops.size() == tree->ops.size(),
                  "both readers read the same change");
    for (std::size_t i = 0; i < tree->ops.size(); ++i) {
      const SetOp* set = tree->ops[i].as<SetOp>();
      const SetOp* read = change->ops[i].as<SetOp>();
      PW_FUZZ_CHECK(!set == !read && (!set || set->value == read->value), "both readers read a set's value of one kind");
    }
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
