// An editing trace replayed straight into the sequence CRDT as local edits
// (positions turned into origins, deletes into id ranges): the sequence
// alone, with nothing above it. bench/fugue_trace measures it; the editor's
// trace benchmark sets its figure beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crdt/sequence/fugue.h"
#include "crdt/json/json.h"

namespace plumwick::bench {

struct TraceEdit {
  std::int64_t pos, del;
  std::vector<char32_t> ins;
};

// Every patch of the trace's transactions, in order.
inline std::vector<TraceEdit> trace_edits(const json::Value& trace) {
  std::vector<TraceEdit> edits;
  for (const auto& txn : *trace["txns"].as_array())
    for (const auto& p : *txn["patches"].as_array())
      edits.push_back({*p.at(0).as_i64(), *p.at(1).as_i64(), *utf::decode(*p.at(2).as_string())});
  return edits;
}

// Replays `edits` into `seq` as local edits of `actor`. `record(is_delete,
// id, origin, side, chars, ranges)` sees each operation as it is applied.
template <class Record>
void replay_local(FugueSeq& seq, const std::vector<TraceEdit>& edits, ActorId actor, Record&& record) {
  std::int64_t ctr = 1;
  std::vector<IdRange> ranges;
  for (const TraceEdit& e : edits) {
    if (e.del > 0) {
      ranges.clear();
      for (const OpId& id : fugue::ids_between(seq, e.pos, e.pos + e.del)) {
        if (!ranges.empty() && ranges.back().actor == id.actor && ranges.back().to + 1 == id.ctr)
          ranges.back().to = id.ctr;
        else
          ranges.push_back({id.actor, id.ctr, id.ctr});
      }
      fugue::delete_ranges(seq, ranges);
      record(true, OpId{actor, ctr}, std::optional<OpId>(), Side::right, std::vector<char32_t>(), ranges);
      ++ctr;
    }
    if (!e.ins.empty()) {
      auto at = fugue::origin_at(seq, e.pos);
      const OpId id{actor, ctr};
      fugue::integrate(seq, id, at.origin, at.side, e.ins);
      ctr += static_cast<std::int64_t>(e.ins.size());
      record(false, id, at.origin, at.side, e.ins, std::vector<IdRange>());
    }
  }
}

// The same, seeing nothing.
inline void replay_local(FugueSeq& seq, const std::vector<TraceEdit>& edits, ActorId actor) {
  replay_local(seq, edits, actor, [](bool, const OpId&, const std::optional<OpId>&, Side,
                                     const std::vector<char32_t>&, const std::vector<IdRange>&) {});
}

}  // namespace plumwick::bench
