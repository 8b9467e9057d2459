// Block tree operations: inserting blocks from records, placing, moving,
// indenting and outdenting, deleting, retyping, colours, attributes and table
// columns. The tree is read from the derived page view.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "common/panic.h"
#include "crdt/page/editor.h"
#include "crdt/units/fractional.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/page/typed_values.h"

namespace plumwick {

namespace {

// The view returned points into `k`, so the string must outlive it. A key that fails validation
// comes back as nothing, which callers treat as having no bound on that side.
std::optional<std::string_view> valid_key(const std::string& k) {
  if (fractional::validate_key(k)) return std::string_view(k);
  return std::nullopt;
}

// Makes `n` ordered keys strictly inside the bounds when it can. If the bounds admit none, it
// drops both and makes keys over the open range, so the caller gets `n` usable keys but no longer
// a promise about their place among the siblings. Only a failure without bounds panics.
std::vector<std::string> keys_or_fallback(std::optional<std::string_view> lo, std::optional<std::string_view> hi,
                                          std::size_t n) {
  if (auto k = fractional::n_keys_between(lo, hi, n)) return std::move(*k);
  if (auto k = fractional::n_keys_between(std::nullopt, std::nullopt, n)) return std::move(*k);
  panic("no se pudieron generar claves");
}

// Whether `runs` take any room (`rich_text::utf16_len` above 0), found at
// the first byte that starts a character instead of counting them all.
bool takes_room(const RichText& runs) {
  for (const Run& r : runs) {
    if (r.is_embed) return true;
    // UTF-8 continuation bytes have the top bits 10, so the mask skips them. For "é", bytes C3 A9,
    // C3 masks to C0 and ends the search at once.
    for (unsigned char c : r.text)
      if ((c & 0xC0) != 0x80) return true;
  }
  return false;
}

// Whether the state holds any register of a block. Blocks dominate the
// registers of a page that has them, so one is found within a few.
bool holds_blocks(const MergeState& state) {
  for (const auto& [path, reg] : state.reg())
    if (!path.empty() && path[0] == "b") return true;
  return false;
}

// Parent and order key share one register value, so a move is a single op and can never leave a
// block with a new parent and an old key. No parent means the top level.
json::Value pos_value(const std::optional<std::string>& parent, const std::string& key) {
  return json::Value(path::pos_to_json(BlockPos{parent, key}));
}

}  // namespace

// Returns (id, order key) pairs by value, so callers may go on to write while holding them. An
// unknown parent gives an empty list, and ids without a block in the view are skipped.
std::vector<std::pair<std::string, std::string>> Editor::children(const std::optional<std::string>& parent) {
  const PageMeta& page = state.refresh();
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::string>* ids = &page.roots;
  if (parent) {
    auto it = page.blocks.find(*parent);
    if (it == page.blocks.end()) return out;
    ids = &it->second.kids;
  }
  for (const std::string& id : *ids)
    if (auto b = page.blocks.find(id); b != page.blocks.end()) out.emplace_back(id, b->second.k);
  return out;
}

// Works out order keys for `n` blocks after `after` without writing anything. The first `n` keys
// of the result are for the blocks themselves and the rest belong, in order, to `rekeyed`, the
// siblings whose present keys leave no room. The caller has to write both parts, as `place_blocks`
// and `move_blocks` do.
Editor::Placement Editor::placement(const std::optional<std::string>& parent, const std::optional<std::string>& after,
                                    std::size_t n, const std::vector<std::string>& leave_out) {
  // A page not derived yet that holds no block has no sibling to place
  // among: it is not derived for that. A new page filled in one go is then
  // derived once, whole, when first read, rather than derived empty and
  // patched block by block.
  if (!state.page() && !holds_blocks(state)) {
    // Parent and `after` play no part here: with no siblings, any ordered run of keys will do.
    Placement p;
    p.keys = keys_or_fallback(std::nullopt, std::nullopt, n);
    return p;
  }
  // The siblings are read in place: a page of thousands of top-level blocks
  // is not copied for one new key.
  const PageMeta& page = state.refresh();
  // Static because `ids` may point at it for the rest of the call when the parent is not in the
  // view.
  static const std::vector<std::string> kNoSiblings;
  const std::vector<std::string>* ids = &page.roots;
  if (parent) {
    auto it = page.blocks.find(*parent);
    ids = it == page.blocks.end() ? &kNoSiblings : &it->second.kids;
  }
  // The order key of sibling `i`; nullptr when it is left out.
  auto key_at = [&](std::size_t i) -> const std::string* {
    const std::string& id = (*ids)[i];
    // Blocks being moved are about to give up their present keys, so these must not serve as
    // bounds for the new ones.
    if (std::find(leave_out.begin(), leave_out.end(), id) != leave_out.end()) return nullptr;
    auto b = page.blocks.find(id);
    return b == page.blocks.end() ? nullptr : &b->second.k;
  };
  std::optional<std::size_t> lower;
  // Without `after`, `lower` stays empty and the new blocks go ahead of all siblings. An `after`
  // that is itself left out counts as not there.
  if (after) {
    for (std::size_t i = 0; i < ids->size() && !lower; ++i)
      if ((*ids)[i] == *after && key_at(i)) lower = i;
    // After a block that is not there: after the last sibling.
    for (std::size_t i = ids->size(); !lower && i-- > 0;)
      if (key_at(i)) lower = i;
  }
  // Both bounds are views into keys held by the page view, so nothing may be written until the new
  // keys have been made from them.
  std::optional<std::string_view> lo;
  if (lower) lo = valid_key(*key_at(*lower));
  std::optional<std::string_view> hi;
  Placement p;
  // Looks for the first later sibling with a valid key above `lo`, and collects those before it
  // for rekeying. With siblings A, B, C keyed a1, a1, a2 and one block to go after A, `lo` is a1,
  // B is collected because its key is not greater, and a2 becomes `hi`. Two keys are then made
  // between a1 and a2, the first for the new block and the second for B, which keeps the order A,
  // new, B, C.
  for (std::size_t i = lower ? *lower + 1 : 0; i < ids->size(); ++i) {
    const std::string* key = key_at(i);
    if (!key) continue;
    auto k = valid_key(*key);
    if (k && (!lo || *k > *lo)) {
      hi = k;
      break;
    }
    p.rekeyed.push_back((*ids)[i]);
  }
  p.keys = keys_or_fallback(lo, hi, n + p.rekeyed.size());
  return p;
}

void Editor::write_pos(const std::string& id, const std::optional<std::string>& parent, const std::string& key) {
  apply(SetOp{blocks::pos_path(id), pos_value(parent, key)});
}

// Writes the new keys of the crowded siblings itself but only returns those of the `n` new blocks,
// which the caller still has to write. With `n` 2 and one rekeyed sibling there are three keys:
// the third goes to the sibling and the resize cuts it off.
std::vector<std::string> Editor::place_blocks(const std::optional<std::string>& parent,
                                              const std::optional<std::string>& after, std::size_t n,
                                              const std::vector<std::string>& leave_out) {
  Placement p = placement(parent, after, n, leave_out);
  for (std::size_t i = 0; i < p.rekeyed.size(); ++i) write_pos(p.rekeyed[i], parent, p.keys[n + i]);
  p.keys.resize(n);
  // A member of a local object is not moved implicitly on return, so without the explicit move the
  // vector would be copied.
  return std::move(p.keys);
}

// The parent is checked before `record`, so a refused call leaves no trace. Keys are made here for
// the top records only; `write_block` makes those of their descendants. The ids returned match the
// order of `records`.
Result<std::vector<std::string>> Editor::insert_blocks(const std::optional<std::string>& parent,
                                                       const std::optional<std::string>& after,
                                                       const std::vector<BlockRecord>& records) {
  if (records.empty()) return std::vector<std::string>{};
  if (parent) PW_TRY(require_block(*parent));
  record(EditOrigin::edit);
  const std::vector<std::string> keys = place_blocks(parent, after, records.size(), {});
  // A block takes its type, its place and its text at least: the change's
  // ops are not moved again and again as it grows.
  pending_.reserve(pending_.size() + 3 * records.size());
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) ids.push_back(write_block(records[i], parent, keys[i]));
  return ids;
}

// Writes a record and all its descendants with an explicit stack instead of recursion, so deep
// nesting does not use up the call stack. Returns the id of the top block. The stack holds
// pointers into the caller's record tree, which must stay unchanged until the call ends.
std::string Editor::write_block(const BlockRecord& top, const std::optional<std::string>& top_parent,
                                const std::string& top_key) {
  struct Item {
    const BlockRecord* record;
    std::optional<std::string> parent;
    std::string key;
  };
  // Most blocks have no kids: the stack rarely leaves its room in place.
  boost::container::small_vector<Item, 4> stack{{&top, top_parent, top_key}};
  std::string first_id;
  std::string made;
  while (!stack.empty()) {
    // The item is moved out before the pop because the pushes further down may reuse or reallocate
    // its slot.
    Item item = std::move(stack.back());
    stack.pop_back();
    const BlockRecord& r = *item.record;
    // The first block's id is made where it is returned from.
    const bool first = first_id.empty();
    (first ? first_id : made) = OpId{actor, peek_counter()}.to_string();
    const std::string& id = first ? first_id : made;
    // The entry gives the deletion register a previous value of true, so undoing the insert leaves
    // the block deleted rather than taking its registers apart one by one.
    if (record_undo_) {
      UndoEntry e;
      e.kind = UndoEntry::Kind::value;
      e.path = blocks::del_path(id);
      e.more().previous = json::Value(true);
      push_entry(std::move(e));
      undo_[*current_group_].created.insert(id);
    }
    apply(SetOp{blocks::type_path(id), json::Value(r.t)});
    write_pos(id, item.parent, item.key);
    // The default colour is not written, which saves an op for most blocks.
    if (r.c != "default") apply(SetOp{blocks::color_path(id), json::Value(r.c)});
    for (const auto& [name, value] : r.a) apply(SetOp{blocks::attr_path(id, name), value});
    if (r.text && takes_room(*r.text)) insert_runs_only(blocks::text_path(id), ElemIndex(0), *r.text, true);
    if (r.t != "table") {
      if (r.kids.empty()) continue;
      const std::vector<std::string> keys = keys_or_fallback(std::nullopt, std::nullopt, r.kids.size());
      // Pushed from last to first so that they pop in document order: for kids A, B, C, A and its
      // whole subtree are written before B.
      for (std::size_t i = r.kids.size(); i-- > 0;) stack.push_back({&r.kids[i], id, keys[i]});
      continue;
    }
    // The table gets as many columns as its widest part needs. With two entries in `cols` and rows
    // of three and one cells, `m` is 3. This also keeps `col_ids[j]` in range for each cell
    // written below.
    std::size_t m = r.cols.size();
    for (const BlockRecord& row : r.kids) m = std::max(m, row.cells.size());
    const std::vector<std::string> col_keys = keys_or_fallback(std::nullopt, std::nullopt, m);
    std::vector<std::string> col_ids;
    for (std::size_t j = 0; j < m; ++j) col_ids.push_back(new_id());
    for (std::size_t j = 0; j < m; ++j) {
      json::Object col;
      col.insert("k", col_keys[j]);
      // A column beyond `cols`, or one without a width there, stores null as its width.
      col.insert("w", j < r.cols.size() && r.cols[j] ? json::Value(*r.cols[j]) : json::Value());
      apply(SetOp{blocks::col_path(id, col_ids[j]), json::Value(std::move(col))});
    }
    const std::vector<std::string> row_keys = keys_or_fallback(std::nullopt, std::nullopt, r.kids.size());
    // Rows are written here and not through the stack, since their cells need the column ids just
    // made. The type is written as "row" whatever the record says, and a row shorter than the
    // table simply leaves its remaining cells unwritten.
    for (std::size_t i = 0; i < r.kids.size(); ++i) {
      const BlockRecord& row = r.kids[i];
      const std::string row_id = OpId{actor, peek_counter()}.to_string();
      apply(SetOp{blocks::type_path(row_id), json::Value("row")});
      write_pos(row_id, id, row_keys[i]);
      if (row.c != "default") apply(SetOp{blocks::color_path(row_id), json::Value(row.c)});
      for (const auto& [name, value] : row.a) apply(SetOp{blocks::attr_path(row_id, name), value});
      for (std::size_t j = 0; j < row.cells.size(); ++j)
        if (takes_room(row.cells[j]))
          insert_runs_only(blocks::cell_path(row_id, col_ids[j]), ElemIndex(0), row.cells[j], true);
    }
  }
  return first_id;
}

// The block itself is left out when its siblings are read, so its old key cannot become a bound
// when it moves within the same parent. The caller does the checks and the `record`.
void Editor::place_block(const std::string& id, const std::optional<std::string>& parent,
                         const std::optional<std::string>& after) {
  const std::vector<std::string> keys = place_blocks(parent, after, 1, {id});
  write_pos(id, parent, keys[0]);
}

// Places the blocks side by side in the order of `ids`, whatever their order was before. It
// neither checks for cycles nor calls `record`, so callers must have done what they need of both.
void Editor::move_blocks(const std::vector<std::string>& ids, const std::optional<std::string>& parent,
                         const std::optional<std::string>& after) {
  if (ids.empty()) return;
  const Placement p = placement(parent, after, ids.size(), ids);
  for (std::size_t i = 0; i < ids.size(); ++i) write_pos(ids[i], parent, p.keys[i]);
  for (std::size_t i = 0; i < p.rekeyed.size(); ++i) write_pos(p.rekeyed[i], parent, p.keys[ids.size() + i]);
}

Result<void> Editor::move_block(const std::string& id, const std::optional<std::string>& parent,
                                const std::optional<std::string>& after) {
  PW_TRY(require_block(id));
  if (parent) {
    PW_TRY(require_block(*parent));
    const PageMeta& page = state.refresh();
    // Climbs from the new parent to the top level; meeting `id` on the way means the block would
    // land inside itself. The first step also catches a block given as its own parent.
    const std::string* cur = &*parent;
    for (;;) {
      if (*cur == id) return err(std::string(kMoveIntoItself));
      auto it = page.parents.find(*cur);
      if (it == page.parents.end()) break;
      cur = &it->second;
    }
  }
  record(EditOrigin::edit);
  place_block(id, parent, after);
  return {};
}

// All ids are checked before the first write, so one unknown id leaves every block untouched. Only
// the named blocks are marked as deleted, not their descendants. The result is the id of the last
// op, or nothing for an empty list.
Result<std::optional<OpId>> Editor::delete_blocks(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::optional<OpId>{};
  for (const std::string& id : ids) PW_TRY(require_block(id));
  record(EditOrigin::edit);
  std::optional<OpId> last;
  for (const std::string& id : ids) last = apply(SetOp{blocks::del_path(id), json::Value(true)});
  return last;
}

// Makes the block the last child of the sibling just before it. With siblings A and B, where A has
// the child X, indenting B gives A the children X, B. It returns false, with nothing recorded,
// when there is no earlier sibling or that sibling does not accept this type.
Result<bool> Editor::indent_block(const std::string& id) {
  PW_TRY(require_block(id));
  const PageMeta& page = state.refresh();
  const std::vector<std::string>* sibs = &page.roots;
  if (auto p = page.parents.find(id); p != page.parents.end()) sibs = &page.blocks.at(p->second).kids;
  auto it = std::find(sibs->begin(), sibs->end(), id);
  if (it == sibs->end() || it == sibs->begin()) return false;
  // Copied, because `place_block` writes while it still uses the id, and a write can change the
  // view this string lives in.
  const std::string prev = *(it - 1);
  auto pv = page.blocks.find(prev);
  auto bv = page.blocks.find(id);
  if (pv == page.blocks.end() || bv == page.blocks.end()) return false;
  if (!blocks::accepts_child(pv->second.type, pv->second.attrs, bv->second.type)) return false;
  std::optional<std::string> last;
  if (!pv->second.kids.empty()) last = pv->second.kids.back();
  record(EditOrigin::edit);
  place_block(id, prev, last);
  return true;
}

// Moves the block to just after its parent and takes along the siblings that followed it, as its
// own children, so the reading order is kept. With P holding A, B, C, outdenting B leaves A in P,
// puts B after P and C inside B. A top-level block returns false.
Result<bool> Editor::outdent_block(const std::string& id) {
  PW_TRY(require_block(id));
  const PageMeta& page = state.refresh();
  auto p = page.parents.find(id);
  if (p == page.parents.end()) return false;
  const std::string parent = p->second;
  std::optional<std::string> grand;
  if (auto g = page.parents.find(parent); g != page.parents.end()) grand = g->second;
  auto bv = page.blocks.find(id);
  if (bv == page.blocks.end()) return false;
  // A copy, since type, attributes and kids are still needed once the writes below have started to
  // change the view.
  const BlockView b = bv->second;
  if (grand) {
    const BlockView& gv = page.blocks.at(*grand);
    if (!blocks::accepts_child(gv.type, gv.attrs, b.type)) return false;
  }
  std::vector<std::string> followers;
  const std::vector<std::string>& sibs = page.blocks.at(parent).kids;
  auto it = std::find(sibs.begin(), sibs.end(), id);
  for (++it; it < sibs.end(); ++it) {
    auto sv = page.blocks.find(*it);
    // A follower that this block cannot hold stays with the old parent.
    if (sv != page.blocks.end() && blocks::accepts_child(b.type, b.attrs, sv->second.type)) followers.push_back(*it);
  }
  record(EditOrigin::edit);
  if (!followers.empty()) {
    // Followers go behind the children the block already has; without any, they become its first
    // ones.
    std::optional<std::string> last;
    if (!b.kids.empty()) last = b.kids.back();
    move_blocks(followers, id, last);
  }
  place_block(id, grand, parent);
  return true;
}

Result<void> Editor::set_block_type(const std::string& id, const std::string& type) {
  PW_TRY(require_block(id));
  record(EditOrigin::edit);
  apply(SetOp{blocks::type_path(id), json::Value(type)});
  // The new type may not accept the children the old one had, so this has to run after the type is
  // written.
  rehome_children(id);
  return {};
}

Result<OpId> Editor::set_block_color(const std::string& id, const std::string& color) {
  PW_TRY(require_block(id));
  record(EditOrigin::edit);
  return apply(SetOp{blocks::color_path(id), json::Value(color)});
}

// A missing value is stored as null. Only "toggle" leads to rehoming, since that attribute can
// decide whether the block may hold children.
Result<OpId> Editor::set_block_attr(const std::string& id, const std::string& name, std::optional<json::Value> value) {
  PW_TRY(require_block(id));
  record(EditOrigin::edit);
  const OpId op = apply(SetOp{blocks::attr_path(id, name), value ? std::move(*value) : json::Value()});
  if (name == "toggle") rehome_children(id);
  return op;
}

// Finds live blocks whose position register still names `id` as parent but which the derived page
// no longer shows under it, and moves them to just after `id`, at its own level. It reads the
// registers because the view alone does not say which parent was asked for. The cost grows with
// the number of registers in the page.
void Editor::rehome_children(const std::string& id) {
  const PageMeta& page = state.refresh();
  if (!page.blocks.contains(id)) return;
  std::vector<std::pair<std::string, std::string>> found;  // (key, id)
  for (const auto& [path, r] : state.reg()) {
    if (path.size() != 3 || path[0] != "b" || path[2] != "pos") continue;
    const json::Object* o = r.value.as_object();
    if (!o) continue;
    const json::Value* k = o->find("k");
    const json::Value* p = o->find("p");
    if (!k || !k->is_string() || !p || p->as_string() != std::optional<std::string_view>(id)) continue;
    const std::string& x = path[1];
    if (const json::Value* d = state.get(blocks::del_path(x)); d && *d == json::Value(true)) continue;
    if (!page.blocks.contains(x)) continue;
    // Shown under `id` already, so the block is still accepted there and stays.
    if (auto dp = page.parents.find(x); dp != page.parents.end() && dp->second == id) continue;
    found.emplace_back(std::string(*k->as_string()), x);
  }
  if (found.empty()) return;
  // Orders by key and then by id, so equal keys still give one definite order and the moved blocks
  // keep their sequence.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (auto c = json::compare_text(a.first, b.first); c != 0) return c < 0;
    return json::compare_text(a.second, b.second) < 0;
  });
  std::vector<std::string> ids;
  for (auto& f : found) ids.push_back(std::move(f.second));
  std::optional<std::string> parent;
  if (auto pp = page.parents.find(id); pp != page.parents.end()) parent = pp->second;
  move_blocks(ids, parent, id);
}

// Here an `after` that is missing or unknown puts the column first, unlike `placement`, which
// falls back to the last sibling when `after` is unknown.
Result<std::string> Editor::add_column(const std::string& table, const std::optional<std::string>& after,
                                       std::optional<std::int64_t> width) {
  PW_TRY(require_block(table));
  record(EditOrigin::edit);
  const PageMeta& page = state.refresh();
  std::vector<ColumnEntry> cols;
  if (auto t = page.blocks.find(table); t != page.blocks.end()) cols = t->second.cols;
  std::optional<std::size_t> i;
  if (after)
    for (std::size_t j = 0; j < cols.size(); ++j)
      if (cols[j].id == *after) i = j;
  std::optional<std::string_view> lo, hi;
  if (i) lo = valid_key(cols[*i].k);
  // After the second column `i` is 1, so `next` is 2 and the new key lies between the second and
  // third columns; after the last column there is no upper bound.
  const std::size_t next = i ? *i + 1 : 0;
  if (next < cols.size()) hi = valid_key(cols[next].k);
  // Equal or reversed neighbouring keys leave no gap, so the upper bound is given up. Unlike in
  // `placement`, the other columns are not rekeyed.
  if (lo && hi && !(*lo < *hi)) hi.reset();
  auto key = fractional::key_between(lo, hi);
  if (!key) key = fractional::key_between(lo, std::nullopt);
  if (!key) key = fractional::key_between(std::nullopt, std::nullopt);
  const std::string column = new_id();
  json::Object col;
  col.insert("k", *key);
  col.insert("w", width ? json::Value(*width) : json::Value());
  apply(SetOp{blocks::col_path(table, column), json::Value(std::move(col))});
  return column;
}

// Overwrites the column's whole register, key and width together, with null. The cell texts have
// paths of their own and are not touched.
Result<OpId> Editor::remove_column(const std::string& table, const std::string& column) {
  PW_TRY(require_block(table));
  record(EditOrigin::edit);
  return apply(SetOp{blocks::col_path(table, column), json::Value()});
}

// ---- Splitting and merging ---------------------------------------------------

Result<std::string> Editor::split_block(const std::string& id, Utf16Offset offset) {
  record(EditOrigin::edit);
  const PageMeta& page = state.refresh();
  auto bv = page.blocks.find(id);
  if (bv == page.blocks.end()) return err_code("not_found", "no existe " + id);
  // Copied because the writes below change the view, while the type, attributes and kids from
  // before the split are still needed.
  const BlockView b = bv->second;
  const Path tp = blocks::text_path(id);
  const FugueSeq* seq = state.sequence(tp);
  const ElemIndex w = fugue::utf16_to_index(seq, offset);
  const std::size_t l = seq ? static_cast<std::size_t>(seq->visible) : 0;
  std::optional<std::string> m;
  if (auto p = page.parents.find(id); p != page.parents.end()) m = p->second;
  // List-like types carry on into the new block; anything else, such as a heading, continues as a
  // plain "p".
  const std::string type = b.type == "todo" || b.type == "ul" || b.type == "ol" ? b.type : "p";

  // At the start of a block with text, an empty block is put before it and the original keeps its
  // id, text and children. An empty block does not come here: it gets a new block after it.
  if (w.value == 0 && l > 0) {
    std::optional<std::string> before;
    const auto sibs = children(m);
    for (std::size_t i = 0; i < sibs.size(); ++i)
      if (sibs[i].first == id && i > 0) before = sibs[i - 1].first;
    const std::vector<std::string> keys = place_blocks(m, before, 1, {});
    write_block(BlockRecord(type), m, keys[0]);
    return id;
  }
  // The tail is copied with its marks before `delete_range` takes it out of the old text.
  RichText tail;
  if (w.value < l)
    tail = rich_text::slice(fugue::runs(*seq), fugue::index_to_utf16(seq, w), rich_text::utf16_len(fugue::runs(*seq)));
  const bool toggle_heading = (b.type == "h1" || b.type == "h2" || b.type == "h3") && b.attrs.contains("toggle") &&
                              b.attrs.at("toggle") == json::Value(true);
  // An open container with children takes the tail as its first child, so the text stays inside it
  // and the children keep their parent.
  const bool first_child = !b.kids.empty() && (b.type == "callout" || b.type == "toggle" || toggle_heading);
  if (w.value < l) delete_range(tp, w, ElemIndex(l));
  BlockRecord rec(type, tail.empty() ? std::nullopt : std::optional<RichText>(std::move(tail)));
  if (first_child) {
    const std::vector<std::string> keys = place_blocks(id, std::nullopt, 1, {});
    return write_block(rec, id, keys[0]);
  }
  const std::vector<std::string> keys = place_blocks(m, id, 1, {});
  const std::string nid = write_block(rec, m, keys[0]);
  // The children follow the tail into the new block. They can keep their keys because it has no
  // other children to sort among; "a0" stands in where no key is known.
  for (const std::string& kid : b.kids) {
    const PageMeta& now = state.refresh();
    auto kv = now.blocks.find(kid);
    std::string k = kv == now.blocks.end() || kv->second.k.empty() ? "a0" : kv->second.k;
    write_pos(kid, nid, k);
  }
  return nid;
}

std::optional<std::pair<std::string, Utf16Offset>> Editor::merge_block(const std::string& id) {
  const PageMeta& page = state.refresh();
  auto bv = page.blocks.find(id);
  if (bv == page.blocks.end()) return std::nullopt;
  std::optional<std::string> parent;
  if (auto p = page.parents.find(id); p != page.parents.end()) parent = p->second;
  const std::vector<std::string>& sibs = parent ? page.blocks.at(*parent).kids : page.roots;
  auto it = std::find(sibs.begin(), sibs.end(), id);
  if (it == sibs.end()) return std::nullopt;
  std::string target;
  if (it != sibs.begin()) {
    target = *(it - 1);
    // Goes down through last children to the block that reads directly before this one. If the
    // previous sibling is A, with last child B, which has last child C, the target is C.
    for (;;) {
      auto tv = page.blocks.find(target);
      if (tv == page.blocks.end()) return std::nullopt;
      if (tv->second.kids.empty()) break;
      target = tv->second.kids.back();
    }
  } else if (parent) {
    target = *parent;
  } else {
    return std::nullopt;
  }
  auto tv = page.blocks.find(target);
  // A target that cannot hold text refuses the merge before anything is recorded.
  if (tv == page.blocks.end() || !tv->second.text || !blocks::has_text(tv->second.type)) return std::nullopt;
  const BlockView b = bv->second;
  record(EditOrigin::edit);
  const Path tp = blocks::text_path(target);
  const FugueSeq* tseq = state.sequence(tp);
  // Measured before the text is appended, so it marks the seam where the two texts meet.
  const Utf16Offset offset = tseq ? rich_text::utf16_len(fugue::runs(*tseq)) : Utf16Offset(0);
  if (b.text && rich_text::utf16_len(*b.text).value > 0) {
    const std::size_t n = tseq ? static_cast<std::size_t>(tseq->visible) : 0;
    insert_runs(tp, ElemIndex(n), *b.text, true);
  }
  // The children are moved out before the deletion, while `id` is still among the siblings and can
  // serve as their anchor.
  if (!b.kids.empty()) move_blocks(b.kids, parent, id);
  apply(SetOp{blocks::del_path(id), json::Value(true)});
  return std::pair{target, offset};
}

}  // namespace plumwick
