// Undo and redo: each recorded entry is reversed by new operations made
// against the document as it stands now, so that what peers did meanwhile
// survives (a register set since is left alone, deleted text comes back just
// before its own tombstones, marks return only where their text still is).
#include <algorithm>

#include "common/panic.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text_edit.h"

namespace plumwick {

namespace {

// Maximal runs of consecutive indexes, as [start, end).
std::vector<std::pair<std::int64_t, std::int64_t>> index_ranges(std::vector<std::int64_t> xs) {
  // Sorting and dropping duplicates comes first because a run grows only when the next index
  // equals its end. For example 5, 3, 4, 4, 9 becomes 3, 4, 5, 9 and gives [3, 6) and [9, 10); a
  // repeated 4 would otherwise open a second run.
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t x : xs) {
    if (!out.empty() && out.back().second == x)
      out.back().second = x + 1;
    else
      out.emplace_back(x, x + 1);
  }
  return out;
}

ElemIndex ei(std::int64_t i) { return ElemIndex(static_cast<std::size_t>(i)); }

}  // namespace

// Takes the newest group off one stack, reverts its entries and pushes the entries that reverse
// those reverts onto the other stack, so undo and redo share this code.
void Editor::undo_redo(bool undo) {
  if (read_only) panic(kReadOnlyPage);
  std::vector<UndoGroup>& from = undo ? undo_ : redo_;
  if (from.empty()) return;
  UndoGroup g = std::move(from.back());
  from.pop_back();
  current_group_.reset();
  const bool was = record_undo_;
  // The inverse entries are gathered in `back`, so recording stays off while the reverts apply
  // their operations. The earlier setting is put back afterwards, not a plain true.
  record_undo_ = false;
  std::vector<UndoEntry> back;
  // Entries are reverted last to first, since a later edit may rest on an earlier one. A, B, C
  // thus leaves the inverses of C, B, A in `back`, and the opposite call, walking backwards again,
  // replays A, B, C.
  for (auto it = g.entries.rbegin(); it != g.entries.rend(); ++it)
    if (auto r = revert_entry(*it)) back.push_back(std::move(*r));
  record_undo_ = was;
  // When no entry had anything left to reverse, the group is used up and the other stack gains
  // nothing.
  if (back.empty()) return;
  UndoGroup out;
  out.entries = std::move(back);
  out.target = g.target;
  out.origin = g.origin;
  out.last = clock();
  (undo ? redo_ : undo_).push_back(std::move(out));
}

// Gives the entry that would reverse the revert, or none when nothing was done. A group recurses
// in reverse order, like the loop in `undo_redo`, and drops members that gave none.
std::optional<UndoEntry> Editor::revert_entry(const UndoEntry& entry) {
  switch (entry.kind) {
    case UndoEntry::Kind::value:
      return revert_value(entry);
    case UndoEntry::Kind::inserted:
      return revert_inserted(entry);
    case UndoEntry::Kind::deleted:
      return revert_deleted(entry);
    case UndoEntry::Kind::marked:
      return revert_marked(entry);
    case UndoEntry::Kind::group: {
      UndoEntry out;
      out.kind = UndoEntry::Kind::group;
      for (auto it = entry.more().entries.rbegin(); it != entry.more().entries.rend(); ++it)
        if (auto r = revert_entry(*it)) out.more().entries.push_back(std::move(*r));
      if (out.more().entries.empty()) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

std::optional<UndoEntry> Editor::revert_value(const UndoEntry& e) {
  const Register* r = state.register_at(e.path);
  if (e.more().written) {
    if (!r) return std::nullopt;
    // The register must still hold the write this entry recorded. Both stamps go through `follow`,
    // so a value restored by an undo counts as the write it restored.
    if (follow(Stamp{r->lamport, r->actor, r->ctr}) != follow(*e.more().written)) return std::nullopt;
  }
  UndoEntry out;
  out.kind = UndoEntry::Kind::value;
  out.path = e.path;
  // The current value and stamp are copied before `apply` replaces them. `has_previous` records
  // that a register existed even if it held null, in which case `previous` stays empty.
  if (r) {
    out.more().has_previous = true;
    out.more().previous_stamp = Stamp{r->lamport, r->actor, r->ctr};
    if (!r->value.is_null()) out.more().previous = r->value;
  }
  const OpId id = apply(SetOp{e.path, e.more().previous ? *e.more().previous : json::Value()});
  const Stamp n{lamport_, actor, id.ctr};
  // Write s1 sets A, then s2 sets B. Undoing s2 writes A again under a new stamp n and maps n to
  // s1, so that undoing s1 still recognises the register as its own.
  if (e.more().has_previous) stamp_redirect_[n] = e.more().previous_stamp;
  out.more().written = n;
  return out;
}

std::optional<UndoEntry> Editor::revert_inserted(const UndoEntry& e) {
  std::vector<std::int64_t> idx;
  for (const auto& [i, id] : visible_elements(e.path, e.ids)) idx.push_back(static_cast<std::int64_t>(i.value));
  const auto ranges = index_ranges(std::move(idx));
  std::vector<UndoEntry> made;
  // Ranges are deleted from the back so that the indexes of those in front stay true. With [2, 4)
  // and [7, 9), deleting the first one first would move the second to [5, 7).
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const FugueSeq* seq = state.sequence(e.path);
    UndoEntry d;
    d.kind = UndoEntry::Kind::deleted;
    d.path = e.path;
    // The ids and their formatted content are read before the delete is applied, while the range
    // still refers to visible elements.
    d.ids = fugue::id_runs_between(*seq, it->first, it->second);
    d.more().runs = stretch_runs(*seq, d.ids);
    apply(DelOp{e.path, id_ranges_from_runs(d.ids.runs())});
    made.push_back(std::move(d));
  }
  if (made.empty()) return std::nullopt;
  if (made.size() == 1) return std::move(made.front());
  UndoEntry g;
  g.kind = UndoEntry::Kind::group;
  g.more().entries = std::move(made);
  return g;
}

// Puts the removed content back as new elements. If each old id is still in the sequence and
// matches one element of the runs, each contiguous stretch returns to its own place; otherwise
// everything goes in at one point.
std::optional<UndoEntry> Editor::revert_deleted(const UndoEntry& e) {
  // The elements as a plain list, read by position below.
  const std::vector<OpId> ids = e.ids.to_vector();
  RichText kept;
  if (e.runs_in_ids)
    if (const FugueSeq* s = state.sequence(e.path)) kept = element_runs(*s, e.ids);
  const RichText& runs = e.runs_in_ids ? kept : e.more().runs;
  // UTF-16 offset of each element of the removed runs (and of their end).
  std::vector<std::size_t> starts{0};
  // Slicing needs UTF-16 offsets while ids count elements. The text "a" and an astral character,
  // followed by an embed, gives starts 0, 1, 3, 4 and so a count of 3.
  for (const Run& r : runs) {
    if (r.is_embed) {
      starts.push_back(starts.back() + 1);
      continue;
    }
    auto cps = utf::decode(r.text);
    if (!cps) continue;
    for (char32_t cp : *cps) starts.push_back(starts.back() + (utf::is_astral(cp) ? 2 : 1));
  }
  const std::size_t count = starts.size() - 1;

  UndoEntry out;
  out.kind = UndoEntry::Kind::inserted;
  out.path = e.path;
  const FugueSeq* seq = state.sequence(e.path);
  std::vector<std::int64_t> full;
  bool segmentwise = seq && ids.size() == count && count > 0;
  for (std::size_t i = 0; segmentwise && i < ids.size(); ++i) {
    auto f = fugue::full_index_of(*seq, ids[i]);
    if (!f)
      segmentwise = false;
    else
      full.push_back(*f);
  }
  if (segmentwise) {
    std::size_t a = 0;
    // A stretch ends where the old elements stop being neighbours: full indexes 4, 5, 9 give the
    // stretches [0, 2) and [2, 3) of `ids`.
    while (a < ids.size()) {
      std::size_t b = a + 1;
      while (b < ids.size() && full[b] == full[b - 1] + 1) ++b;
      const RichText part = rich_text::slice(runs, Utf16Offset(starts[a]), Utf16Offset(starts[b]));
      // The sequence and the index are looked up again for each stretch, because the stretch
      // inserted before has shifted what follows it.
      seq = state.sequence(e.path);
      std::optional<fugue::InsertPoint> at = fugue::origin_before(*seq, ids[a]);
      const std::int64_t index = fugue::visible_index_of(*seq, ids[a]).value_or(seq->visible);
      std::vector<OpId> made =
          at ? insert_runs(e.path, ei(index), part, true, InsertPosition::explicit_point(*at))
             : insert_runs(e.path, ei(seq->visible), part, true);
      // Maps each old id to the element that now stands for it, for entries that still name the
      // old one.
      for (std::size_t k = 0; k < made.size() && a + k < b; ++k) element_redirect_[ids[a + k]] = made[k];
      for (const OpId& id : made) out.ids.push_back(id);
      a = b;
    }
    return out;
  }
  if (!seq) {
    out.ids = insert_runs(e.path, ElemIndex(0), runs, true);
    return out;
  }
  // The single insertion point comes from the first id, followed to its replacement if it has one.
  // Without a usable id the content goes at the end.
  const OpId f = ids.empty() ? OpId{} : follow(ids.front());
  std::optional<fugue::InsertPoint> at;
  std::int64_t index = seq->visible;
  if (!ids.empty() && fugue::full_index_of(*seq, f)) {
    at = fugue::origin_before(*seq, f);
    index = fugue::visible_index_of(*seq, f).value_or(seq->visible);
  }
  out.ids = at ? insert_runs(e.path, ei(index), runs, true, InsertPosition::explicit_point(*at))
               : insert_runs(e.path, ei(index), runs, true);
  return out;
}

// Restores the earlier value of one mark on each stretch of the segment's elements that is still
// visible; elements deleted since are passed over.
std::optional<UndoEntry> Editor::revert_marked(const UndoEntry& e) {
  UndoEntry out;
  out.kind = UndoEntry::Kind::marked;
  out.path = e.path;
  out.more().name = e.more().name;
  for (const MarkSegment& seg : e.more().segments) {
    std::vector<std::int64_t> idx;
    for (ElemIndex i : visible_indexes(e.path, seg.ids)) idx.push_back(static_cast<std::int64_t>(i.value));
    for (const auto& [s, end] : index_ranges(std::move(idx))) {
      const FugueSeq* seq = state.sequence(e.path);
      const std::vector<OpId> ids = fugue::ids_between(*seq, s, end);
      // The present mark values must be collected before `apply_mark_op` overwrites them, as they
      // form the entry returned. A segment with no stored value is written as null.
      for (MarkSegment& old : mark_segments(e.path, ei(s), ei(end), e.more().name, ids))
        out.more().segments.push_back(std::move(old));
      apply_mark_op(e.path, ei(s), ei(end), ids, e.more().name, seg.value ? *seg.value : json::Value());
    }
  }
  if (out.more().segments.empty()) return std::nullopt;
  return out;
}

}  // namespace plumwick
