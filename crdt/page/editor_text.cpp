// Text editing and marks: insertion of text, embeds and runs, deletion of
// ranges, mark ranges and their anchors, and caret resolution.
#include <algorithm>
#include <set>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/panic.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/mark_sweep.h"
#include "crdt/sequence/rich_text_edit.h"

namespace plumwick {

namespace {

bool grows_at_neither_end(std::string_view name) { return name == "link" || name == "code"; }

// The empty value is static so that a reference can also be returned when the text has no sequence
// yet.
const RichText& runs_of(const FugueSeq* seq) {
  static const RichText kEmpty;
  return seq ? fugue::runs(*seq) : kEmpty;
}

Utf16Offset offset_of(const FugueSeq* seq, ElemIndex i) { return fugue::index_to_utf16(seq, i); }

}  // namespace

// Rebuilds the content of the elements without marks, joining characters until an embed breaks the
// run: a, b, embed, c gives "ab", the embed, "c". Ids without a span are skipped.
RichText Editor::element_runs(const FugueSeq& seq, const ElementIds& ids) {
  RichText out;
  std::string text;
  for (OpId id : ids) {
    auto x = fugue::find_span(seq, id);
    if (!x) continue;
    const Span& span = seq.spans[*x];
    if (span.is_embed()) {
      if (!text.empty()) out.push_back(Run::text_run(std::exchange(text, {})));
      out.push_back(Run::embed_run(seq.embed_of(span)));
    } else {
      // The id's distance from the start of its span selects the character: in a span starting at
      // 10, id 12 is at position 2.
      utf::append(text, seq.char_at(span, id.ctr - span.start));
    }
  }
  if (!text.empty()) out.push_back(Run::text_run(std::move(text)));
  return out;
}

namespace {

// The marks of the visible element at `index` (none past the end).
MarkMap element_marks(const FugueSeq* seq, std::int64_t index) {
  if (!seq || seq->marks.empty() || index >= seq->visible) return {};
  // The sweep works on full positions, not visible ones, so the index is first turned into an
  // element id and then into its full index.
  const auto p = fugue::full_index_of(*seq, fugue::id_at(*seq, index));
  if (!p) return {};
  return fugue::MarkSweep(*seq).at(*p);
}

// The runs of the visible elements `ids` (in document order) of a text with
// marks, as `fugue::runs` has them for that stretch, read from the elements
// alone: undoing a long group reads one stretch after another, and resolving
// the whole text for each would take time in the square of its length.
RichText marked_runs(const FugueSeq& seq, const ElementIds& ids) {
  // One sweep serves the whole stretch, which relies on `ids` being in document order.
  fugue::MarkSweep sweep(seq);
  RichText out;
  std::string text;
  MarkMap current;
  auto flush = [&] {
    if (!text.empty()) out.push_back(Run::text_run(std::exchange(text, {}), current));
  };
  for (OpId id : ids) {
    const auto x = fugue::find_span(seq, id);
    const auto p = fugue::full_index_of(seq, id);
    if (!x || !p) continue;
    MarkMap marks = sweep.at(*p);
    if (marks != current) {
      // Flushed before `current` changes, so the collected text keeps the marks it was read under.
      flush();
      current = std::move(marks);
    }
    const Span& span = seq.spans[*x];
    if (span.is_embed()) {
      flush();
      out.push_back(Run::embed_run(seq.embed_of(span), current));
    } else {
      utf::append(text, seq.char_at(span, id.ctr - span.start));
    }
  }
  flush();
  return rich_text::normalize(std::move(out));
}

}  // namespace

RichText Editor::stretch_runs(const FugueSeq& seq, const ElementIds& ids) {
  return seq.marks.empty() ? element_runs(seq, ids) : marked_runs(seq, ids);
}

// The clock is read once, so the undo grouping and the op share the same time. `typed_text` has to
// come first, as the later lines read `text_` for the target's path. The offset matters only when
// a sequence exists; in a text without one there is just one place to insert.
void Editor::insert_text(const EditTarget& target, Utf16Offset offset, std::string_view text) {
  if (text.empty()) return;
  const std::int64_t now = clock();
  // One plain run, without marks: the insert of `insert_runs` built directly.
  FugueSeq* seq = typed_text(target);
  record_typing(text_.target, now);
  if (seq) {
    type_into(*seq,
              fugue::origin_at(*seq, static_cast<std::int64_t>(fugue::utf16_to_index(seq, offset).value)), text,
              now);
    return;
  }
  // The text's first insert makes its sequence.
  Op op;
  InsOp& ins = op.v.emplace<InsOp>();
  ins.path = text_.path;
  ins.text.emplace(text);
  apply_at(std::move(op), nullptr, now);
}

void Editor::insert_embed(const EditTarget& target, Utf16Offset offset, json::Object embed) {
  record(EditOrigin::edit);
  const ElemIndex i = index_of_offset(target, offset);
  insert_runs(target_path(target), i, RichText{Run::embed_run(json::Value(std::move(embed)))}, false);
}

// The offsets may come in either order. They are compared after conversion to element indexes, so
// a range that covers no element returns before anything is recorded.
void Editor::delete_text(const EditTarget& target, Utf16Offset a, Utf16Offset b) {
  FugueSeq* seq = typed_text(target);
  const ElemIndex from = fugue::utf16_to_index(seq, std::min(a, b));
  const ElemIndex to = fugue::utf16_to_index(seq, std::max(a, b));
  if (from == to) return;
  const std::int64_t now = clock();
  record_typing(text_.target, now);
  delete_in(text_.path, seq, from, to, now, true);
}

// Returns one id per inserted element, not per run: "abc" and an embed give four.
std::vector<OpId> Editor::insert_runs(const Path& path, ElemIndex index, const RichText& runs, bool apply_marks,
                                      InsertPosition position) {
  std::vector<OpId> out;
  insert_runs_into(path, index, runs, apply_marks, position, &out);
  return out;
}

void Editor::insert_runs_only(const SharedPath& path, ElemIndex index, const RichText& runs, bool apply_marks) {
  insert_runs_into(path, index, runs, apply_marks, InsertPosition::at_index(), nullptr);
}

// Works in two passes: first one insert op per run that has content, then, if asked, the mark ops
// that make the text look like `runs`. Marks come second because what the new elements inherit
// from their surroundings can only be read once they are in place.
void Editor::insert_runs_into(const SharedPath& path, ElemIndex index, const RichText& runs, bool apply_marks,
                              InsertPosition position, std::vector<OpId>* ids) {
  fugue::InsertPoint at;
  if (position.point) {
    at = *position.point;
  } else if (const FugueSeq* seq = state.sequence(path)) {
    at = fugue::origin_at(*seq, static_cast<std::int64_t>(index.value));
  }
  std::optional<OpId> first_id;
  // Holds pointers into `runs`, which must therefore stay unchanged until the marks are done.
  boost::container::small_vector<std::pair<const Run*, std::int64_t>, 4> inserted;
  for (const Run& run : runs) {
    if (!run.is_embed && run.text.empty()) continue;
    InsOp ins{path, at.origin, at.side, std::nullopt, std::nullopt};
    if (run.is_embed) {
      if (const json::Object* o = run.value.as_object())
        ins.embed = *o;
      else
        ins.embed = json::Object{};
    } else {
      ins.text = run.text;
    }
    Op op(std::move(ins));
    const std::int64_t n = op.width();
    const OpId first = apply(std::move(op));
    if (ids)
      for (std::int64_t k = 0; k < n; ++k) ids->push_back(OpId{actor, first.ctr + k});
    if (!first_id && n > 0) first_id = first;
    inserted.emplace_back(&run, n);
    // The next run hangs to the right of the last element just inserted. If "abc" got counters 7
    // to 9, it attaches to 9, so the runs stay together in order.
    at = fugue::InsertPoint{OpId{actor, first.ctr + n - 1}, Side::right};
  }
  if (!apply_marks || !first_id) return;

  std::int64_t s = static_cast<std::int64_t>(index.value);
  // With an explicit insert point, `index` need not be where the text landed, so the start is
  // looked up from the first new element.
  if (position.point) {
    if (const FugueSeq* seq = state.sequence(path))
      if (auto v = fugue::visible_index_of(*seq, *first_id)) s = *v;
  }
  for (const auto& [run, n] : inserted) {
    const FugueSeq* seq = state.sequence(path);
    // The first element stands for the whole run, since its elements were inserted side by side
    // and inherit alike.
    const MarkMap have = element_marks(seq, s);
    std::set<std::string> names;
    for (const auto& [k, v] : have) names.insert(k);
    for (const auto& [k, v] : run->marks) names.insert(k);
    for (const std::string& name : names) {
      auto a = have.find(name);
      auto b = run->marks.find(name);
      const bool in_a = a != have.end();
      const bool in_b = b != run->marks.end();
      // Only differences are written. Plain text put inside bold inherits bold and gets a null to
      // clear it; bold text inside bold needs no op.
      if (in_a && in_b && a->second == b->second) continue;
      mark_range(path, ElemIndex(static_cast<std::size_t>(s)), ElemIndex(static_cast<std::size_t>(s + n)), name,
                 in_b ? b->second : json::Value());
    }
    s += n;
  }
}

void Editor::delete_range(const Path& path, ElemIndex from, ElemIndex to) {
  if (from >= to) return;
  delete_in(path, state.sequence(path), from, to, clock());
}

// Removes the visible elements in the range and, when undo is being recorded, first stores what is
// needed to bring them back. An empty stretch panics in that case but is quietly ignored
// otherwise. That check also guarantees a sequence before `seq->marks` is read.
void Editor::delete_in(const SharedPath& path, FugueSeq* seq, ElemIndex from, ElemIndex to, std::int64_t now,
                       bool typed) {
  if (from >= to) return;
  ElementIds ids;
  if (seq) ids = fugue::id_runs_between(*seq, static_cast<std::int64_t>(from.value), static_cast<std::int64_t>(to.value));
  IdRanges ranges;
  if (record_undo_ && !skip_capture(path)) {
    if (ids.empty()) panic("borrado de un tramo vacío");
    UndoEntry& e = new_entry(now);
    e.kind = UndoEntry::Kind::deleted;
    e.path = path;
    // A text without marks: what the undo puts back is the elements' own
    // content, which their tombstones keep.
    if (seq->marks.empty())
      e.runs_in_ids = true;
    else
      e.more().runs = stretch_runs(*seq, ids);
    // The ranges are read before the entry takes the ids.
    ranges = id_ranges_from_runs(ids.runs());
    e.ids = std::move(ids);
  } else {
    if (ids.empty()) return;
    ranges = id_ranges_from_runs(ids.runs());
  }
  // Elements were found, so there is a sequence.
  if (typed) {
    // The typing path builds the op in place in `pending_` and applies it from there, avoiding a
    // separate op that would have to be moved in.
    const std::int64_t c = take_counters(1, now);
    DelOp& del = std::get<DelOp>(pending_.emplace_back(std::in_place_type<DelOp>).v);
    del.path = path;
    del.ranges = std::move(ranges);
    state.apply_single(pending_.back(), actor, c, lamport_, seq);
    return;
  }
  // The undo entry has been pushed above, so recording is off while the op is applied; otherwise
  // the deletion could be captured twice.
  const bool was = record_undo_;
  record_undo_ = false;
  apply_at(Op(DelOp{path, std::move(ranges)}), seq, now);
  record_undo_ = was;
}

std::optional<std::pair<EditTarget, Utf16Offset>> Editor::resolve_position(const CaretPosition& caret) {
  state.refresh();
  // The cast selects the const overload; without it this function would call itself without end.
  return std::as_const(*this).resolve_position(caret);
}

// Works on the view as it stands and derives nothing. For a block or cell target, a page not yet
// derived gives no position.
std::optional<std::pair<EditTarget, Utf16Offset>> Editor::resolve_position(const CaretPosition& caret) const {
  if (caret.target.kind == EditTarget::Kind::block || caret.target.kind == EditTarget::Kind::cell) {
    const std::optional<PageMeta>& page = state.page();
    if (!page || !page->blocks.contains(caret.target.id)) return std::nullopt;
  }
  if (!caret.element) return std::pair{caret.target, Utf16Offset(0)};
  const FugueSeq* seq = state.sequence(target_path(caret.target));
  if (!seq) return std::nullopt;
  auto v = fugue::visible_index_of(*seq, *caret.element);
  if (!v) return std::nullopt;
  std::int64_t i = *v;
  // Steps past the element only while it is visible. In "abc", a caret after b has index 1 and
  // resolves to 2. Once b is deleted there is nothing to step over, so the index is used as it is.
  if (caret.after && fugue::is_visible(*seq, *caret.element).value_or(false)) ++i;
  return std::pair{caret.target, fugue::index_to_utf16(seq, ElemIndex(static_cast<std::size_t>(i)))};
}

std::vector<std::pair<ElemIndex, OpId>> Editor::visible_elements(const Path& path,
                                                                 const ElementIds& ids) const {
  std::vector<std::pair<ElemIndex, OpId>> out;
  const FugueSeq* seq = state.sequence(path);
  if (!seq) return out;
  for (OpId id : ids) {
    // An id may have been replaced by another, so the current one is looked up first, and it is
    // the one returned with the index.
    const OpId cur = follow(id);
    if (!fugue::is_visible(*seq, cur).value_or(false)) continue;
    if (auto v = fugue::visible_index_of(*seq, cur)) out.emplace_back(ElemIndex(static_cast<std::size_t>(*v)), cur);
  }
  return out;
}

std::vector<ElemIndex> Editor::visible_indexes(const Path& path, const ElementIds& ids) const {
  std::vector<ElemIndex> out;
  for (const auto& [i, id] : visible_elements(path, ids)) out.push_back(i);
  return out;
}

// ---- Marks ------------------------------------------------------------------

void Editor::apply_mark(const EditTarget& target, Utf16Offset a, Utf16Offset b, std::string_view name,
                        std::optional<json::Value> value) {
  // Both ends are converted before `record`, so a range without elements leaves no undo step. A
  // missing value is written as null, which clears the mark.
  const ElemIndex from = index_of_offset(target, std::min(a, b));
  const ElemIndex to = index_of_offset(target, std::max(a, b));
  if (from == to) return;
  record(EditOrigin::edit);
  mark_range(target_path(target), from, to, name, value ? std::move(*value) : json::Value());
}

// Clears the mark only if every run in the range has it. A half-bold range therefore becomes fully
// bold first, and the next toggle removes it.
void Editor::toggle_mark(const EditTarget& target, Utf16Offset a, Utf16Offset b, std::string_view name) {
  const RichText part = rich_text::slice(runs_of(state.sequence(target_path(target))), std::min(a, b), std::max(a, b));
  bool all = !part.empty();
  for (const Run& r : part)
    if (!r.marks.contains(std::string(name))) all = false;
  apply_mark(target, a, b, name, all ? std::nullopt : std::optional<json::Value>(true));
}

void Editor::mark_range(const Path& path, ElemIndex from, ElemIndex to, std::string_view name, json::Value value) {
  if (from >= to) return;
  const FugueSeq* seq = state.sequence(path);
  std::vector<OpId> ids;
  if (seq) ids = fugue::ids_between(*seq, static_cast<std::int64_t>(from.value), static_cast<std::int64_t>(to.value));
  // Callers must pass a range that covers existing elements; only a range with `from` not below
  // `to` is ignored.
  if (ids.empty()) panic("marca sobre un tramo vacío");
  if (record_undo_ && !skip_capture(path)) {
    UndoEntry e;
    e.kind = UndoEntry::Kind::marked;
    e.path = path;
    e.more().name = std::string(name);
    // The old values have to be read before the op is applied, as they are what an undo restores.
    e.more().segments = mark_segments(path, from, to, name, ids);
    push_entry(std::move(e));
  }
  apply_mark_op(path, from, to, ids, name, std::move(value));
}

// Anchors the mark to element ids, so it holds when text around it changes. The start comes from
// `ids.front()`, so the start index is unused and `ids` must not be empty. With b and c marked in
// "abcd", a link ends at c itself, while bold ends before d, so text later typed between c and d
// becomes bold but not part of the link.
void Editor::apply_mark_op(const Path& path, ElemIndex, ElemIndex to, const std::vector<OpId>& ids,
                           std::string_view name, json::Value value) {
  const FugueSeq* seq = state.sequence(path);
  MarkOp m;
  m.path = path;
  m.start = Anchor{ids.front(), false};
  if (grows_at_neither_end(name)) {
    m.end = Anchor{ids.back(), true};
  } else if (static_cast<std::int64_t>(to.value) < seq->visible) {
    m.end = Anchor{fugue::id_at(*seq, static_cast<std::int64_t>(to.value)), false};
  } else {
    // Nothing visible follows the range, so the end is tied to the end of the text.
    m.end = Anchor{kEndSentinel, false};
  }
  m.key = std::string(name);
  m.value = std::move(value);
  const bool was = record_undo_;
  record_undo_ = false;
  apply(Op(std::move(m)));
  record_undo_ = was;
}

// Groups the ids by the value the mark had before. Runs that differ only in other marks fall into
// one segment: bold "ab", bold italic "cd" and plain "e" give, for bold, one segment of four ids
// and one of a single id without a value.
std::vector<MarkSegment> Editor::mark_segments(const Path& path, ElemIndex from, ElemIndex to, std::string_view name,
                                               const std::vector<OpId>& ids) {
  const FugueSeq* seq = state.sequence(path);
  const RichText part = rich_text::slice(runs_of(seq), offset_of(seq, from), offset_of(seq, to));
  std::vector<MarkSegment> out;
  std::size_t next = 0;
  for (const Run& r : part) {
    const std::size_t k = r.elements().value;
    std::optional<json::Value> v;
    if (auto it = r.marks.find(std::string(name)); it != r.marks.end()) v = it->second;
    if (out.empty() || out.back().value != v) out.push_back(MarkSegment{{}, v});
    // `next` walks through `ids` in step with the run lengths, which works because both cover the
    // same stretch in the same order.
    for (std::size_t j = 0; j < k && next < ids.size(); ++j) out.back().ids.push_back(ids[next++]);
  }
  return out;
}

}  // namespace plumwick
