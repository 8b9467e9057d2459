// The edit transaction: every local change to a document goes through an
// `Editor`.
//
// An editor owns a private copy of a document's state and acts for one actor.
// Each edit builds operations, stamps them with the actor's next counters and
// applies them at once to the copy, so later edits of the same transaction
// see earlier ones. `take_changes` hands the finished changes to the holder,
// which stores them with the new state. The editor also keeps the undo
// history of its document (groups of inverse steps, typing coalesced within
// 700 ms, at most 500 groups); undo and redo make new operations that reverse
// the recorded ones against whatever peers did meanwhile.
//
// Counters: an editor takes its first counter from a `DocCounters` shared by
// every editor of one document, so two editors of one actor over copies of the
// same document never mint the same (actor, counter) pair (peers would drop
// the second change as already known). The holder of a document keeps one
// `DocCounters` per document and routes edits of an open page through its
// open editor.
//
// Read-only: a mutating call through a read-only editor is a programming error
// and stops the program ("página de solo lectura"). The read-only state comes
// from synced data (a locked page), so callers check first: `writable()`
// returns the error value, and `edit()` runs a batch only on a writable
// editor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/panic.h"
#include "crdt/page/block_records.h"
#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "crdt/sequence/element_ids.h"
#include "crdt/sequence/fugue.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/doc/ops.h"
#include "crdt/doc/path.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/units/text_units.h"

namespace plumwick {

inline constexpr std::string_view kReadOnlyPage = "página de solo lectura";
inline constexpr std::string_view kMoveIntoItself = "no se puede mover un bloque dentro de sí mismo";

// The text an edit works in.
struct EditTarget {
  enum class Kind : std::uint8_t { title, block, cell, prop };
  Kind kind = Kind::title;
  std::string id;      // block, row block or property id
  std::string column;  // column id of a cell

  static EditTarget title() { return {}; }
  static EditTarget block(std::string id) { return {Kind::block, std::move(id), {}}; }
  static EditTarget cell(std::string row, std::string column) {
    return {Kind::cell, std::move(row), std::move(column)};
  }
  static EditTarget prop(std::string id) { return {Kind::prop, std::move(id), {}}; }
  bool operator==(const EditTarget&) const = default;
};

enum class EditOrigin : std::uint8_t { edit, type };

// A caret named by the element before it, so that it survives edits made
// elsewhere in the text.
struct CaretPosition {
  EditTarget target;
  std::optional<OpId> element;
  bool after = true;
  bool operator==(const CaretPosition&) const = default;
};

// The value a list of elements had for one mark name (none: no mark).
struct MarkSegment {
  std::vector<OpId> ids;
  std::optional<json::Value> value;
  bool operator==(const MarkSegment&) const = default;
};

struct UndoDetail;

// One inverse step of the undo history. A typed or deleted stretch needs only
// its path and elements; what the other kinds carry sits in `detail`, made on
// first write, so that the entry recorded per edit stays small.
struct UndoEntry {
  enum class Kind : std::uint8_t { value, inserted, deleted, marked, group };
  Kind kind = Kind::value;
  // deleted: the text held no marks, so the runs are not kept: they are read
  // back from the elements `ids` (deleted elements keep their content) when
  // the entry is reverted.
  bool runs_in_ids = false;
  SharedPath path;
  // inserted / deleted / marked: the elements concerned, in order.
  ElementIds ids;
  std::unique_ptr<UndoDetail> detail;

  UndoEntry() = default;
  UndoEntry(const UndoEntry& o);
  UndoEntry(UndoEntry&&) noexcept = default;
  UndoEntry& operator=(const UndoEntry& o);
  UndoEntry& operator=(UndoEntry&&) noexcept = default;
  ~UndoEntry();

  UndoDetail& more();              // the detail, made if absent
  const UndoDetail& more() const;  // the detail, or an empty one
  bool operator==(const UndoEntry& o) const;
};

struct UndoDetail {
  // value: the stamp the set left (none for a block's creation), the stamp
  // and value before it.
  std::optional<Stamp> written;
  bool has_previous = false;
  Stamp previous_stamp;
  std::optional<json::Value> previous;
  RichText runs;                      // deleted: the removed runs (empty when `runs_in_ids`)
  std::string name;                   // marked: the mark name
  std::vector<MarkSegment> segments;  // marked: the old values
  std::vector<UndoEntry> entries;     // group

  bool operator==(const UndoDetail&) const = default;
};

inline UndoEntry::UndoEntry(const UndoEntry& o)
    : kind(o.kind),
      runs_in_ids(o.runs_in_ids),
      path(o.path),
      ids(o.ids),
      detail(o.detail ? std::make_unique<UndoDetail>(*o.detail) : nullptr) {}
inline UndoEntry& UndoEntry::operator=(const UndoEntry& o) {
  if (this != &o) *this = UndoEntry(o);
  return *this;
}
inline UndoEntry::~UndoEntry() = default;
inline UndoDetail& UndoEntry::more() {
  if (!detail) detail = std::make_unique<UndoDetail>();
  return *detail;
}
inline const UndoDetail& UndoEntry::more() const {
  static const UndoDetail none;
  return detail ? *detail : none;
}
inline bool UndoEntry::operator==(const UndoEntry& o) const {
  return kind == o.kind && runs_in_ids == o.runs_in_ids && path == o.path && ids == o.ids && more() == o.more();
}

struct UndoGroup {
  std::vector<UndoEntry> entries;
  std::optional<EditTarget> target;
  EditOrigin origin = EditOrigin::edit;
  std::unordered_set<std::string> created;  // blocks created in this group
  std::int64_t last = 0;                    // ms
};

// Where an insertion goes: at a visible index, or next to an explicit origin.
struct InsertPosition {
  std::optional<fugue::InsertPoint> point;  // none: at the index
  static InsertPosition at_index() { return {}; }
  static InsertPosition explicit_point(fugue::InsertPoint p) { return {p}; }
};

// The highest counter handed out per actor for one document, shared by every
// editor of that document.
class DocCounters {
 public:
  std::int64_t highest(ActorId actor) const;
  void raise(ActorId actor, std::int64_t ctr);
  // The entry of `actor` (0 when new); it stays where it is for the life of
  // the ledger.
  std::int64_t& slot(ActorId actor);

 private:
  std::unordered_map<ActorId, std::int64_t> highest_;
};

class Editor {
 public:
  using Clock = std::function<std::int64_t()>;
  using IdSource = std::function<std::string()>;

  // `counters`: the document's shared counters; none = a ledger of its own,
  // which only this editor's copy of the state informs.
  Editor(DocState state, ActorId actor, bool read_only, std::shared_ptr<DocCounters> counters = nullptr);

  DocState state;
  ActorId actor;
  bool read_only = false;
  Clock clock;   // ms since the Unix epoch; the system clock by default
  IdSource new_id_source;
  std::int64_t coalesce_ms = 700;
  static constexpr std::size_t kMaxUndoGroups = 500;

  // ---- Transaction (stamping, changes, undo groups) ----
  Result<void> writable() const;
  OpId apply(Op op);
  void record(EditOrigin origin, std::optional<EditTarget> target = std::nullopt);
  OpId push_op(Path path, std::optional<json::Value> value);
  template <class F>
  decltype(auto) begin_edit(F&& edits);
  // `begin_edit` on a writable editor; the read-only error otherwise.
  template <class F>
  auto edit(F&& edits) -> Result<std::invoke_result_t<F&>>;
  std::vector<Change> take_changes();
  // The same, appended to `out` (a holder's list of changes to save).
  void take_changes(std::vector<Change>& out);
  static Path target_path(const EditTarget& target);
  ElemIndex index_of_offset(const EditTarget& target, Utf16Offset offset) const;
  CaretPosition caret_position(const EditTarget& target, Utf16Offset offset) const;
  std::size_t current_group();
  void push_entry(UndoEntry entry);
  std::string new_id();
  // The counter the next op will receive.
  std::int64_t peek_counter() const;

  // Edits from here on leave no undo history: for an editor that builds a
  // document to be stored and is dropped right after.
  void keep_no_history() { record_undo_ = false; }

  const std::vector<UndoGroup>& undo_stack() const { return undo_; }
  const std::vector<UndoGroup>& redo_stack() const { return redo_; }
  std::optional<std::size_t> open_group() const { return current_group_; }

  // ---- Text ----
  void insert_text(const EditTarget& target, Utf16Offset offset, std::string_view text);
  void insert_embed(const EditTarget& target, Utf16Offset offset, json::Object embed);
  void delete_text(const EditTarget& target, Utf16Offset a, Utf16Offset b);
  std::vector<OpId> insert_runs(const Path& path, ElemIndex index, const RichText& runs, bool apply_marks,
                                InsertPosition position = InsertPosition::at_index());
  // The same for a caller that needs no ids back: nothing is kept per element.
  void insert_runs_only(const SharedPath& path, ElemIndex index, const RichText& runs, bool apply_marks);
  void delete_range(const Path& path, ElemIndex from, ElemIndex to);
  // Where a caret stands now; none when its block or element is gone. The
  // first brings the derived page up to date; the second reads it as last
  // refreshed (as a reader of an open page gets it).
  std::optional<std::pair<EditTarget, Utf16Offset>> resolve_position(const CaretPosition& caret);
  std::optional<std::pair<EditTarget, Utf16Offset>> resolve_position(const CaretPosition& caret) const;
  std::vector<std::pair<ElemIndex, OpId>> visible_elements(const Path& path, const ElementIds& ids) const;
  std::vector<ElemIndex> visible_indexes(const Path& path, const ElementIds& ids) const;
  // The runs of the elements `ids` of a text without marks, read from their
  // spans (deleted elements keep their content); unknown ids give nothing.
  static RichText element_runs(const FugueSeq& seq, const ElementIds& ids);
  // The runs of the visible elements `ids`, in document order, of any text,
  // read from those elements (and the marks over them) alone.
  static RichText stretch_runs(const FugueSeq& seq, const ElementIds& ids);

  // ---- Marks ----
  void apply_mark(const EditTarget& target, Utf16Offset a, Utf16Offset b, std::string_view name,
                  std::optional<json::Value> value);
  void toggle_mark(const EditTarget& target, Utf16Offset a, Utf16Offset b, std::string_view name);
  void mark_range(const Path& path, ElemIndex from, ElemIndex to, std::string_view name, json::Value value);
  std::vector<MarkSegment> mark_segments(const Path& path, ElemIndex from, ElemIndex to, std::string_view name,
                                         const std::vector<OpId>& ids);

  // ---- Undo and redo ----
  void undo_redo(bool undo);
  std::optional<UndoEntry> revert_entry(const UndoEntry& entry);

  // ---- Block tree ----
  // Blocks named by id must exist (a "type" text); otherwise the error
  // "no existe <id>" (code "not_found") and nothing is written.
  Result<std::vector<std::string>> insert_blocks(const std::optional<std::string>& parent,
                                                 const std::optional<std::string>& after,
                                                 const std::vector<BlockRecord>& records);
  std::string write_block(const BlockRecord& record, const std::optional<std::string>& parent,
                          const std::string& key);
  std::vector<std::string> place_blocks(const std::optional<std::string>& parent,
                                        const std::optional<std::string>& after, std::size_t n,
                                        const std::vector<std::string>& leave_out);
  void place_block(const std::string& id, const std::optional<std::string>& parent,
                   const std::optional<std::string>& after);
  void move_blocks(const std::vector<std::string>& ids, const std::optional<std::string>& parent,
                   const std::optional<std::string>& after);
  Result<void> move_block(const std::string& id, const std::optional<std::string>& parent,
                          const std::optional<std::string>& after);
  std::vector<std::pair<std::string, std::string>> children(const std::optional<std::string>& parent);
  Result<std::optional<OpId>> delete_blocks(const std::vector<std::string>& ids);
  Result<bool> indent_block(const std::string& id);
  Result<bool> outdent_block(const std::string& id);
  Result<void> set_block_type(const std::string& id, const std::string& type);
  Result<OpId> set_block_color(const std::string& id, const std::string& color);
  Result<OpId> set_block_attr(const std::string& id, const std::string& name, std::optional<json::Value> value);
  void rehome_children(const std::string& id);
  Result<std::string> add_column(const std::string& table, const std::optional<std::string>& after,
                                 std::optional<std::int64_t> width);
  Result<OpId> remove_column(const std::string& table, const std::string& column);

  // ---- Splitting and merging ----
  Result<std::string> split_block(const std::string& id, Utf16Offset offset);
  std::optional<std::pair<std::string, Utf16Offset>> merge_block(const std::string& id);

 private:
  // The steps of a transaction at the time `now` (ms), read once per edit.
  // `target`: none for an edit of no one text.
  void record_at(EditOrigin origin, const EditTarget* target, std::int64_t now);
  // The same, `same` telling whether `target` is the transaction's target
  // (`target_`) already.
  void record_same(EditOrigin origin, const EditTarget* target, std::int64_t now, bool same);
  // `record_at` of typing into `target`, the typed text's target: whether it
  // is `target_` already is known from the handle without comparing them.
  void record_typing(const EditTarget& target, std::int64_t now);
  void start_change(std::int64_t now);
  // `insert_runs`, the inserted elements' ids appended to `ids` when given.
  // Every run's insert shares the one path.
  void insert_runs_into(const SharedPath& path, ElemIndex index, const RichText& runs, bool apply_marks,
                        InsertPosition position, std::vector<OpId>* ids);
  std::size_t group_at(std::int64_t now);
  UndoEntry& new_entry(std::int64_t now);
  void capture(const Op& op, std::int64_t ctr, std::int64_t now);
  // The undo step of an insert of `width` counters from `ctr` into `path`.
  void capture_insert(const SharedPath& path, std::int64_t ctr, std::int64_t width, std::int64_t now);
  // The counter ledger's entry of `actor` (found once).
  std::int64_t& own_counter();
  bool skip_capture(const Path& path) const;
  OpId follow(OpId id) const;
  Stamp follow(Stamp stamp) const;
  void apply_mark_op(const Path& path, ElemIndex from, ElemIndex to, const std::vector<OpId>& ids,
                     std::string_view name, json::Value value);
  std::optional<UndoEntry> revert_value(const UndoEntry& e);
  std::optional<UndoEntry> revert_inserted(const UndoEntry& e);
  std::optional<UndoEntry> revert_deleted(const UndoEntry& e);
  std::optional<UndoEntry> revert_marked(const UndoEntry& e);
  void write_pos(const std::string& id, const std::optional<std::string>& parent, const std::string& key);
  struct Placement {
    std::vector<std::string> keys;     // n keys, then one per re-keyed sibling
    std::vector<std::string> rekeyed;  // siblings to re-key, in order
  };
  Placement placement(const std::optional<std::string>& parent, const std::optional<std::string>& after,
                      std::size_t n, const std::vector<std::string>& leave_out);
  Result<void> require_block(const std::string& id) const;

  // The text last edited through `insert_text` / `delete_text`: its path
  // and sequence, found once and kept while the state's table of sequences
  // is the same one (`MergeState::seq_epoch`), so typing skips the look-up by
  // path. Sequences are never removed from the table, so the handle holds
  // across every edit, remote change, undo and redo.
  struct TextHandle {
    const DocState* owner = nullptr;
    std::uint64_t epoch = 0;
    EditTarget target;
    SharedPath path;
    FugueSeq* seq = nullptr;
    // `target` is `target_` too (kept as either changes, so that a keystroke
    // compares its target once).
    bool is_target = false;
  };
  // The sequence of `target` (none when it has none yet); `text_.path` is
  // then its path.
  FugueSeq* typed_text(const EditTarget& target);
  // `apply` of an op working on `seq` (none: found by the op's path).
  OpId apply_to(Op op, FugueSeq* seq);
  OpId apply_at(Op op, FugueSeq* seq, std::int64_t now);
  // `apply_at` of the insert of `text` at `at` into `seq`, the typed text
  // (`text_`), built in its place in the pending change.
  void type_into(FugueSeq& seq, const fugue::InsertPoint& at, std::string_view text, std::int64_t now);
  // `delete_range` in the sequence `seq` at `path` (none: no sequence);
  // `typed`: a text path, the delete built in its place in the pending change
  // and applied from its place there.
  void delete_in(const SharedPath& path, FugueSeq* seq, ElemIndex from, ElemIndex to, std::int64_t now,
                 bool typed = false);
  // The first of `width` counters for a new op of the pending change, which
  // starts at `now` when there is none.
  std::int64_t take_counters(std::int64_t width, std::int64_t now);

  TextHandle text_;
  std::shared_ptr<DocCounters> counters_;
  const DocCounters* counter_ledger_ = nullptr;  // `counter_` is an entry of this ledger
  ActorId counter_actor_;                        // for this actor
  std::int64_t* counter_ = nullptr;
  ChangeOps pending_;
  std::int64_t first_ctr_ = 0;
  std::int64_t lamport_ = 0;
  std::int64_t time_ = 0;
  std::int64_t next_ctr_ = 0;
  EditOrigin origin_ = EditOrigin::edit;
  std::optional<EditTarget> target_;
  std::vector<UndoGroup> undo_;
  std::vector<UndoGroup> redo_;
  std::optional<std::size_t> current_group_;
  unsigned batch_depth_ = 0;
  bool record_undo_ = true;
  std::unordered_map<OpId, OpId> element_redirect_;
  std::unordered_map<Stamp, Stamp, StampHash> stamp_redirect_;
};

// Asked at every keystroke, hence here.
inline bool Editor::skip_capture(const Path& path) const {
  if (!current_group_) return false;
  const std::unordered_set<std::string>& created = undo_[*current_group_].created;
  return !created.empty() && path.size() >= 3 && path[0] == "b" && created.contains(path[1]);
}

// 8 lowercase hex digits from 4 bytes of the thread's random source.
std::string random_short_id();

template <class F>
decltype(auto) Editor::begin_edit(F&& edits) {
  if (read_only) panic(kReadOnlyPage);
  if (batch_depth_ == 0) {
    current_group_.reset();
    origin_ = EditOrigin::edit;
    target_.reset();
    text_.is_target = false;
  }
  struct Depth {
    Editor& e;
    ~Depth() {
      if (--e.batch_depth_ == 0) e.current_group_.reset();
    }
  } depth{*this};
  ++batch_depth_;
  return edits();
}

template <class F>
auto Editor::edit(F&& edits) -> Result<std::invoke_result_t<F&>> {
  PW_TRY(writable());
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    begin_edit(edits);
    return {};
  } else {
    return begin_edit(edits);
  }
}

}  // namespace plumwick
