// Small builders shared by the document tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "crdt/sequence/fugue.h"
#include "crdt/json/json.h"
#include "crdt/doc/ops.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::test {

// The three ids ascend only when compared unsigned: kC has its top bit set, so a signed comparison
// would put it below kA and kB.
inline const ActorId kA{0x1f};
inline const ActorId kB{0xb0b};
inline const ActorId kC{0xffffffffffffff00ULL};

inline Op set_op(Path p, json::Value v) { return Op(SetOp{std::move(p), std::move(v)}); }

inline Op ins_op(Path p, std::optional<OpId> origin, Side side, std::string text) {
  InsOp op;
  op.path = std::move(p);
  op.origin = origin;
  op.side = side;
  op.text = std::move(text);
  return Op(std::move(op));
}

inline Op embed_op(Path p, std::optional<OpId> origin, Side side, json::Object embed) {
  InsOp op;
  op.path = std::move(p);
  op.origin = origin;
  op.side = side;
  op.embed = std::move(embed);
  return Op(std::move(op));
}

// Ranges include both ends: {kA, 2, 2} takes just the "b" of an "abc" that kA inserted at counter
// 1.
inline Op del_op(Path p, std::vector<IdRange> ranges) { return Op(DelOp{std::move(p), std::move(ranges)}); }

// An anchor's flag is false for the side before its element, true for the side after: from {b,
// false} to {c, true} covers "bc".
inline Op mark_op(Path p, Anchor start, Anchor end, std::string key, json::Value v) {
  return Op(MarkOp{std::move(p), start, end, std::move(key), std::move(v)});
}

// `ctr` belongs to the first op and later ones follow on, an insert using one per character: at 1,
// inserting "hi" takes 1 and 2, and a set after it 3.
inline Change change_of(ActorId actor, std::int64_t ctr, std::int64_t lamport, std::vector<Op> ops) {
  Change c;
  c.actor = actor;
  c.ctr = ctr;
  c.lamport = lamport;
  c.ops.assign(std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
  return c;
}

// The visible text of the sequence at `p` (embeds as U+FFFC), "" when absent.
inline std::string text_of(const DocState& s, const Path& p) {
  const FugueSeq* q = s.sequence(p);
  return q ? rich_text::plain_text(fugue::runs(*q)) : std::string();
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace plumwick::test
