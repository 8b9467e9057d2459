// The in-memory state of one replicated document.
//
// A `DocState` holds last-writer-wins registers and sequences addressed by
// paths, the version vector (highest counter seen per actor), the lamport
// value, the operations still waiting for content they refer to, and the
// cached derived page with its dirty flags. It changes only through
// `apply_change`, which merges local and remote changes alike: changes already
// seen are ignored, ops that refer to unknown elements wait in `pend` and are
// retried whenever something new arrives. A state is a self-contained value:
// it can be copied or moved whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/sequence/fugue.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/doc/ops.h"
#include "crdt/page/page_meta.h"
#include "crdt/doc/path.h"

namespace plumwick {

struct Snapshot;

// A register's value and the stamp (lamport, actor, counter) of the write
// that put it there.
struct Register {
  json::Value value;
  std::int64_t lamport = 0;
  ActorId actor;
  std::int64_t ctr = 0;

  bool operator==(const Register&) const = default;
};

// An op that could not be applied yet, with the stamp it arrived with.
struct PendingOp {
  Op op;
  ActorId actor;
  std::int64_t ctr = 0;
  std::int64_t lamport = 0;
};

// For each actor the highest counter seen. This is not a gap-free prefix: a
// change that arrives after a later change of its actor is ignored, so
// callers deliver each actor's changes in counter order (see
// `DocState::leaves_gap`). The entries are kept in actor order in one flat
// list: a document has few actors, and every applied change looks its own up.
class VersionVector {
 public:
  // 0 for an actor never seen.
  std::int64_t get(ActorId actor) const;
  // Raises the entry of `actor` to `ctr` (never lowers it).
  void raise(ActorId actor, std::int64_t ctr);
  // The counter of `actor`, added as 0 when it has none, for a merge to look
  // the actor up once and raise it in place (never to lower it). The last
  // entry, the actor of a run of changes, is found without a call.
  std::int64_t& counter_of(ActorId actor) {
    if (!entries_.empty() && entries_.back().first == actor) return entries_.back().second;
    return slot(actor, 0).second;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // {actor text: counter}, ascending by actor, counters of 0 or less left out.
  json::Value to_json() const;
  // Never fails: a non-object gives the empty vector; members that are not
  // (actor text, integer > 0) are skipped.
  static VersionVector from_json(const json::Value& value);

  bool operator==(const VersionVector&) const = default;

 private:
  using Entry = std::pair<ActorId, std::int64_t>;
  std::vector<Entry>::iterator find_slot(ActorId actor);
  std::vector<Entry>::const_iterator find_slot(ActorId actor) const;
  // The entry of `actor`, added with `initial` when it has none.
  Entry& slot(ActorId actor, std::int64_t initial);

  std::vector<Entry> entries_;  // ascending by actor
};

struct ApplyOutcome {
  enum class Kind : std::uint8_t { Done, Deferred };
  Kind kind = Kind::Done;
  // For `Deferred`: what stays pending (for a delete, only its unknown ranges).
  std::optional<Op> op;
  // For `Deferred`: true when `op` is the whole op as given.
  bool unchanged = true;

  static ApplyOutcome done() { return {}; }
  static ApplyOutcome deferred(Op op, bool unchanged) {
    return ApplyOutcome{Kind::Deferred, std::move(op), unchanged};
  }
  bool is_done() const { return kind == Kind::Done; }
};

// Names one life of a state's table of sequences: every copy, move and
// assignment of a state takes a new number (both sides of a move), so whoever
// keeps a pointer into the table beside the number (the editor's handle on
// the text being typed in) can tell that the table is still the one it
// pointed into. Entries of the table are never erased, and its nodes do not
// move when it grows.
class TableEpoch {
 public:
  TableEpoch() : value_(next()) {}
  TableEpoch(const TableEpoch&) : value_(next()) {}
  TableEpoch(TableEpoch&& other) noexcept : value_(next()) { other.value_ = next(); }
  TableEpoch& operator=(const TableEpoch&) {
    value_ = next();
    return *this;
  }
  TableEpoch& operator=(TableEpoch&& other) noexcept {
    value_ = next();
    other.value_ = next();
    return *this;
  }
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t next();
  std::uint64_t value_;
};

class DocState {
 public:
  explicit DocState(std::string doc_id = {});

  std::string doc;
  std::unordered_map<Path, Register, PathHash> reg;
  std::unordered_map<Path, FugueSeq, PathHash> seq;
  std::vector<PendingOp> pend;
  VersionVector vv;
  std::int64_t lamport = 0;
  std::optional<PageMeta> page;
  std::unordered_set<std::string> dirty_blocks;
  bool blocks_dirty = true;
  bool meta_dirty = true;
  bool title_dirty = true;
  // While set, every refresh of `page` adds what it changed (page_meta.h).
  std::optional<PageChanges> changes;
  // Raised each time the record starts again, or an answer takes blocks out
  // of it: an answer told from the record names the one it was told from, so
  // that a second view of the page that got an answer in between sees it
  // missed changes and reads the page again.
  std::uint64_t changes_gen = 0;
  TableEpoch seq_epoch;  // of `seq`

  // ---- Reading ----
  // The register at `path`, null values included.
  const Register* register_at(const Path& path) const;
  // The value at `path`; nullptr when absent or null.
  const json::Value* get(const Path& path) const;
  const json::Value* value_at(const Path& path) const { return get(path); }
  // Every (path, value) whose value is not null, in no particular order.
  std::vector<std::pair<Path, json::Value>> values() const;
  const FugueSeq* sequence(const Path& path) const;
  FugueSeq* sequence(const Path& path);
  // A sequence exists at `path` and holds an element (deleted ones count).
  bool has_elements(const Path& path) const;
  // The element at visible `index` of the sequence at `path`; the sequence
  // must exist and the index be below its visible length.
  OpId id_at(const Path& path, std::size_t index) const;

  // ---- Merging ----
  // Applies what is new in `change`; true when it brought nothing new.
  bool apply_change(const Change& change);
  // The same for a change whose ops all work on the sequence `target`, which
  // the caller has already found at their path: no look-up by path.
  bool apply_change_in(const Change& change, FugueSeq& target);
  // `apply_change` of the one-op change (actor, ctr, lamport, [op]), without
  // building it; `target`, when given, is the sequence at the op's path.
  bool apply_single(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, FugueSeq* target);
  // `apply_single` of a text insert `op` (no embed) of `width` counters into
  // `target`, the sequence at its path, which is a text path: the editor's
  // typing, without the general op's dispatch.
  bool apply_text_insert(const InsOp& op, ActorId actor, std::int64_t ctr, std::int64_t width, std::int64_t lamport,
                         FugueSeq& target);
  // The same for a delete `op` from `target`, the sequence at its text path.
  bool apply_text_delete(const DelOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, FugueSeq& target);
  ApplyOutcome apply_op(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lamport);
  // Retries the pending ops until a sweep makes no progress.
  void retry_pending();
  void mark_dirty(const Path& path);
  // The same for an op's shared path: marking again the block marked last
  // (typing into one text) costs a compare.
  void mark_dirty(const SharedPath& path);

  // The counter the next change of `actor` should start at.
  std::int64_t next_counter(ActorId actor) const;
  // True when applying `change` now would skip counters of its actor that
  // were never seen (an earlier change of that actor has not arrived yet).
  // Such a change is still applied, and the skipped counters are then never
  // waited for, so callers that can should deliver the missing changes first.
  bool leaves_gap(const Change& change) const;

  // ---- Derived page ----
  // Brings `page` up to date and returns it.
  const PageMeta& refresh();
  PageMeta page_view();
  // The whole derived page computed from the registers and sequences.
  PageMeta page_meta();
  // A copy of the value of ["m", key] (null included); none without such a
  // register.
  std::optional<json::Value> meta_value(std::string_view key) const;

  // ---- Snapshots ----
  static DocState from_snapshot(const Snapshot& snapshot);
  Snapshot snapshot();
  // The text of `snapshot()`, written straight from the state.
  std::string snapshot_text();

 private:
  // The sequence at `path` through a one-entry cache of the last one found
  // (changes mostly arrive for the text being typed in).
  FugueSeq* find_sequence(const Path& path) const;
  struct LastSequence {
    const Path* path = nullptr;  // the key in `seq`
    FugueSeq* seq = nullptr;
    std::uint64_t epoch = 0;
  };
  mutable LastSequence last_seq_;
  // The same by an op's shared path: the path is kept, so the next op that
  // shares it finds the sequence without comparing segments.
  FugueSeq* find_sequence(const SharedPath& path) const;
  struct LastShared {
    SharedPath path;
    FugueSeq* seq = nullptr;
    std::uint64_t epoch = 0;
    PathKind kind = PathKind::Any;  // of `path`
  };
  mutable LastShared last_shared_;
  // The sequence kept above when it is the one of `path`, found without a
  // call; else none.
  FugueSeq* last_sequence(const SharedPath& path) const {
    return last_shared_.seq && last_shared_.epoch == seq_epoch.value() && last_shared_.path.same(path)
               ? last_shared_.seq
               : nullptr;
  }
  // The text path whose block was last put in `dirty_blocks` through
  // `mark_dirty`; empty once the set is emptied.
  SharedPath last_dirty_;
  // `path_kind(path)`, taken from the cache above when it holds this path.
  PathKind kind_of(const SharedPath& path) const;

  enum class Outcome : std::uint8_t { Done, Waits, PartlyDone };
  // Applies `op`; for `PartlyDone`, `rest` receives what still waits.
  // `target`: the sequence at the op's path when the caller knows it.
  bool apply_change_to(const Change& change, FugueSeq* target);
  bool apply_ops(std::span<const Op> ops, ActorId actor, std::int64_t ctr, std::int64_t lamport,
                 FugueSeq* target);
  Outcome apply(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, std::optional<Op>& rest,
                FugueSeq* target = nullptr);
  Outcome apply_set(const SetOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport);
  Outcome apply_ins(const InsOp& op, ActorId actor, std::int64_t ctr, FugueSeq* target);
  Outcome apply_del(const DelOp& op, std::optional<Op>& rest, FugueSeq* target);
  Outcome apply_mark(const MarkOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport);
};

}  // namespace plumwick
