// The merge state of one replicated document.
//
// A `MergeState` holds last-writer-wins registers and sequences addressed by
// paths, the version vector (highest counter seen per actor), the lamport
// value and the operations still waiting for content they refer to. It
// changes only through `apply_change` and `apply_single`, which merge local
// and remote changes alike: changes already seen are ignored, ops that refer
// to unknown elements wait in `pend` and are retried whenever something new
// arrives. What a merge changed is told to the state's `MergeWatcher`, when
// it has one (the page cache of a `DocState`, crdt/page/doc_state.h). A state
// is a self-contained value: it can be copied or moved whole (a copy has no
// watcher).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/sequence/fugue.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/doc/merge_watcher.h"
#include "crdt/doc/ops.h"
#include "crdt/doc/path.h"
#include "crdt/doc/table_epoch.h"
#include "crdt/doc/version_vector.h"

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



class MergeState {
 public:
  explicit MergeState(std::string doc_id = {});

  // ---- Reading ----
  const std::string& doc() const { return doc_; }
  const std::unordered_map<Path, Register, PathHash>& reg() const { return reg_; }
  const std::unordered_map<Path, FugueSeq, PathHash>& seq() const { return seq_; }
  const std::vector<PendingOp>& pend() const { return pend_; }
  const VersionVector& vv() const { return vv_; }
  std::int64_t lamport() const { return lamport_; }
  // The life of the table of sequences (`TableEpoch`).
  std::uint64_t seq_epoch() const { return seq_epoch_.value(); }

  // The register at `path`, null values included.
  const Register* register_at(const Path& path) const;
  // The same for the path [first, second], found without building it (the
  // page's settings are read this way on every derivation).
  const Register* register_at(std::string_view first, std::string_view second) const;
  // The value at `path`; nullptr when absent or null.
  const json::Value* get(const Path& path) const;
  const json::Value* value_at(const Path& path) const { return get(path); }
  // Every (path, value) whose value is not null, in no particular order.
  std::vector<std::pair<Path, json::Value>> values() const;
  const FugueSeq* sequence(const Path& path) const;
  // The same for a reader that fills the sequence's caches (its runs, its
  // index), or an editor that integrates into it through `apply_single`.
  FugueSeq* sequence(const Path& path);
  // A sequence exists at `path` and holds an element (deleted ones count).
  bool has_elements(const Path& path) const;
  // The element at visible `index` of the sequence at `path`; the sequence
  // must exist and the index be below its visible length.
  OpId id_at(const Path& path, std::size_t index) const;

  // ---- Merging ----
  // Applies what is new in `change`; true when it brought nothing new.
  bool apply_change(const Change& change);
  // `apply_change` of the one-op change (actor, ctr, lamport, [op]), without
  // building it: the editor's edits, typing included. `target`, when given,
  // is the sequence at the op's path.
  bool apply_single(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, FugueSeq* target = nullptr);

  // The register at `path`, as the write stamped (lamport, actor, ctr) of
  // `stamp` left it, takes `value` instead: as if that write had carried
  // it. For the author of a change no other replica holds yet, which
  // rewrites it in place. False, and nothing changes, when the register
  // is missing or another write holds it.
  bool rewrite_register(const Path& path, const Register& stamp, const json::Value& value);

  // The counter the next change of `actor` should start at.
  std::int64_t next_counter(ActorId actor) const;
  // True when applying `change` now would skip counters of its actor that
  // were never seen (an earlier change of that actor has not arrived yet).
  // Such a change is still applied, and the skipped counters are then never
  // waited for, so callers that can should deliver the missing changes first.
  bool leaves_gap(const Change& change) const;

  // ---- Snapshots ----
  static MergeState from_snapshot(const Snapshot& snapshot);
  // The same, its registers, texts and pending ops moved out of `snapshot`.
  static MergeState from_snapshot(Snapshot&& snapshot);
  // Fills the span-record cache of each sequence.
  Snapshot snapshot();
  // The text of `snapshot()`, written straight from the state. Each
  // sequence's part of it is kept with the sequence until it changes, so
  // that writing the state again writes only what changed.
  std::string snapshot_text();

 protected:
  // Who is told of what merges change from now on (none: nobody). A copy of
  // the state starts without one.
  void watch(MergeWatcher* watcher) { watcher_.to = watcher; }

 private:
  // `from_snapshot`: `Snap` is `const Snapshot` (its parts copied) or
  // `Snapshot` (its parts moved).
  template <class Snap>
  static MergeState load(Snap& snapshot);

  struct WatcherSlot {
    WatcherSlot() = default;
    WatcherSlot(const WatcherSlot&) noexcept {}
    WatcherSlot& operator=(const WatcherSlot&) noexcept { return *this; }
    MergeWatcher* to = nullptr;
  };

  std::string doc_;
  std::unordered_map<Path, Register, PathHash> reg_;
  std::unordered_map<Path, FugueSeq, PathHash> seq_;
  std::vector<PendingOp> pend_;
  VersionVector vv_;
  std::int64_t lamport_ = 0;
  TableEpoch seq_epoch_;  // of `seq_`
  WatcherSlot watcher_;

  // Retries the pending ops until a sweep makes no progress.
  void retry_pending();
  // Tells the watcher that the register at `path` took a new value, or that
  // the sequence at `path` changed what it shows.
  void register_changed(const Path& path) {
    if (watcher_.to) watcher_.to->register_changed(path);
  }
  void sequence_changed(const SharedPath& path) {
    if (watcher_.to) watcher_.to->sequence_changed(path);
  }

  // The sequence at `path` through a one-entry cache of the last one found
  // (changes mostly arrive for the text being typed in).
  FugueSeq* find_sequence(const Path& path) const;
  struct LastSequence {
    const Path* path = nullptr;  // the key in `seq_`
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
    return last_shared_.seq && last_shared_.epoch == seq_epoch_.value() && last_shared_.path.same(path)
               ? last_shared_.seq
               : nullptr;
  }
  // `path_kind(path)`, taken from the cache above when it holds this path.
  PathKind kind_of(const SharedPath& path) const;
  // The same for an op the caller applies to `seq`, the sequence at `path`:
  // the cache is then left holding them, so that the next op of that text
  // (a caller typing into it passes its sequence each time) finds its kind
  // without reading the segments again.
  PathKind kind_keeping(const SharedPath& path, FugueSeq* seq) const;

  enum class Outcome : std::uint8_t { Done, Waits, PartlyDone };
  // `target`: the sequence at the ops' path when the caller knows it.
  bool apply_ops(std::span<const Op> ops, ActorId actor, std::int64_t ctr, std::int64_t lamport,
                 FugueSeq* target);
  // A delete of one counter from `target`, the sequence at its path.
  bool apply_text_delete(const DelOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, FugueSeq& target);
  // Applies `op`; for `PartlyDone`, `rest` receives what still waits.
  Outcome apply(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lamport, std::optional<Op>& rest,
                FugueSeq* target = nullptr);
  Outcome apply_set(const SetOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport);
  Outcome apply_ins(const InsOp& op, ActorId actor, std::int64_t ctr, FugueSeq* target);
  Outcome apply_del(const DelOp& op, std::optional<Op>& rest, FugueSeq* target);
  Outcome apply_mark(const MarkOp& op, ActorId actor, std::int64_t ctr, std::int64_t lamport);
};

}  // namespace plumwick
