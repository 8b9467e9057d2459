/*
 * Moves a few changed blocks to their new places in a derived page. patch_tree gathers the touched
 * blocks and the children that name them, takes their visible subtrees out of the page, then puts
 * back those still shown, reading fresh views from the links and the state. Views taken out are
 * kept aside, so that an equal view need not be noted as changed and what is left over can be
 * noted as hidden. The checks that can decline come before the first take-out, because the page is
 * edited in place from then on. The closing step compares lists saved before their first change
 * with the final ones, so it must run last.
 */
#include "crdt/page/tree_patch.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "crdt/doc/merge_state.h"
#include "crdt/page/blocks.h"

namespace plumwick::views {

namespace {

// Above this many blocks to place again (and an eighth of the page), the
// whole derivation is as quick.
constexpr std::size_t kFewBlocks = 64;

using Block = BlockLinks::Block;

// Siblings come in (order key, id) order, both compared as the derivation
// does (UTF-16 units; the same as bytes for ASCII).
bool before(std::string_view key_a, std::string_view id_a, std::string_view key_b, std::string_view id_b) {
  if (auto c = json::compare_text(key_a, key_b); c != 0) return c < 0;
  return json::compare_text(id_a, id_b) < 0;
}

// A block without a position sorts with an empty key, ahead of siblings that have a non-empty one,
// as in the whole derivation.
std::string_view key_of(const Block& b) { return b.placed ? std::string_view(b.key) : std::string_view(); }

// One run of the patch. It holds references only, so the state, links and page must outlive it,
// and `changes` may be null when no record is wanted.
class Patch {
 public:
  Patch(const MergeState& state, const BlockLinks& links, PageMeta& page, PageChanges* changes)
      : state_(state), links_(links), page_(page), changes_(changes) {}

  // The parent the derivation gives block `id` (nullptr: the top level).
  const std::string* parent_of(const std::string& id, const Block& b) const {
    // The cases follow the derivation's effective parent: no position, no parent named, the block
    // naming itself, a parent not found or one that refuses this type all put the block at the top
    // level.
    if (!b.placed || !b.parent || *b.parent == id) return nullptr;
    const Block* p = links_.block(*b.parent);
    if (!p) return nullptr;
    static const BlockAttrs kNone;
    // The links keep only a toggle flag for the parent, so one of two fixed attribute sets stands
    // in for its attributes.
    static const BlockAttrs kToggle{{"toggle", json::Value(true)}};
    if (!blocks::accepts_child(p->type, p->toggle ? kToggle : kNone, b.type)) return nullptr;
    return &*b.parent;
  }

  // Whether the parents above `id` lead back to it (or go on longer than the
  // page has blocks).
  bool in_cycle(const std::string& id, const Block& b) const {
    // The step count ends walks that enter a loop not containing `id`. With three blocks where x
    // is under a, a under b and b under a, the walk from x never meets x again and stops at step
    // 4.
    std::size_t steps = 0;
    for (const std::string* p = parent_of(id, b); p; ++steps) {
      if (*p == id || steps > links_.size()) return true;
      p = parent_of(*p, *links_.block(*p));
    }
    return false;
  }

  // A deleted ancestor hides the block too. The walk has no step limit, so it ends only for blocks
  // that in_cycle has already ruled out.
  bool shown(const std::string& id) const {
    const Block* b = links_.block(id);
    if (!b || b->deleted) return false;
    for (const std::string* p = parent_of(id, *b); p;) {
      const Block& pb = *links_.block(*p);
      if (pb.deleted) return false;
      p = parent_of(*p, pb);
    }
    return true;
  }

  // Takes the visible subtree of `id` out of the page, its views kept aside.
  void take_out(const std::string& id) {
    // A visible block with no entry in `parents` is in the root list. The entry is erased after
    // the list is edited, since list_of reads the parent id from it.
    if (auto p = page_.parents.find(id); p != page_.parents.end()) {
      std::vector<std::string>& kids = list_of(&p->second);
      kids.erase(std::find(kids.begin(), kids.end(), id));
      page_.parents.erase(p);
    } else {
      std::vector<std::string>& roots = list_of(nullptr);
      roots.erase(std::find(roots.begin(), roots.end(), id));
    }
    std::vector<std::string> stack{id};
    while (!stack.empty()) {
      // Extracting the node moves the view without copying its texts. Subtrees go with an explicit
      // stack, so depth costs no recursion.
      auto node = page_.blocks.extract(stack.back());
      stack.pop_back();
      if (node.empty()) continue;
      for (const std::string& kid : node.mapped().kids) {
        page_.parents.erase(kid);
        stack.push_back(kid);
      }
      set_aside_.insert(std::move(node));
    }
  }

  // Puts `id`, shown under `parent` (kept in the page), back with its subtree.
  void put_back(const std::string& id, const Block& b, const std::string* parent) {
    std::vector<std::string>& list = list_of(parent);
    // The binary search needs the list in (key, id) order with current keys. That holds because
    // the moved blocks were taken out first, so the siblings still listed are unmoved or already
    // put back. A block with key "b" between "a" and "c" goes in at index 1.
    auto at = std::lower_bound(list.begin(), list.end(), id, [&](const std::string& x, const std::string& y) {
      const BlockView& v = page_.blocks.at(x);
      return before(v.k, x, key_of(b), y);
    });
    list.insert(at, id);
    if (parent) page_.parents.insert_or_assign(id, *parent);
    std::vector<std::string> stack{id};
    while (!stack.empty()) {
      const std::string x = std::move(stack.back());
      stack.pop_back();
      BlockView view = read_view(x, *links_.block(x));
      for (const std::string& kid : view.kids) {
        page_.parents.insert_or_assign(kid, x);
        stack.push_back(kid);
      }
      // A block with no view set aside was not visible before, so it counts as changed. Erasing
      // the old view here keeps the block from being noted as hidden at the end.
      bool changed = true;
      if (auto old = set_aside_.find(x); old != set_aside_.end()) {
        changed = !(old->second == view);
        set_aside_.erase(old);
      }
      if (changed && changes_) changes_->shown(x);
      page_.blocks.insert_or_assign(x, std::move(view));
    }
  }

  // The lists met, before their first change: for the change record.
  void finish() {
    if (!changes_) return;
    for (const auto& [id, view] : set_aside_) changes_->hidden(id);
    // This also catches a parent that lost a child before being taken out itself: its set-aside
    // view already lacks the child and may equal the new one, but the list saved here still has
    // it. A parent no longer in the page was noted as hidden above.
    for (auto& [parent, kids] : kids_before_) {
      auto it = page_.blocks.find(parent);
      if (it != page_.blocks.end() && it->second.kids != kids) changes_->shown(parent);
    }
    // Comparing first means a root put back in its old place leaves no record. An earlier
    // `roots_before` is kept, being the older list.
    if (roots_before_ && *roots_before_ != page_.roots && !changes_->roots_before)
      changes_->roots_before = std::move(*roots_before_);
  }

 private:
  std::vector<std::string>& list_of(const std::string* parent) {
    if (!parent) {
      if (changes_ && !changes_->roots_before && !roots_before_) roots_before_ = page_.roots;
      return page_.roots;
    }
    std::vector<std::string>& kids = page_.blocks.at(*parent).kids;
    // try_emplace keeps the first copy, so later edits of the same list do not overwrite its
    // original state.
    if (changes_) kids_before_.try_emplace(*parent, kids);
    return kids;
  }

  // The view of block `b` as the derivation reads it, its children included.
  BlockView read_view(const std::string& id, const Block& b) const {
    BlockView v;
    v.id = id;
    v.type = b.type;
    v.k = std::string(key_of(b));
    // A register holding null reads the same as one that is absent.
    auto value = [&](Path path) -> const json::Value* {
      const Register* r = state_.register_at(path);
      return r && !r->value.is_null() ? &r->value : nullptr;
    };
    if (const json::Value* c = value(Path{"b", id, "color"}); c && c->is_string()) v.color = *c->string_ptr();
    for (const std::string& name : b.attrs)
      if (const json::Value* a = value(Path{"b", id, "a", name})) v.attrs.insert_or_assign(name, *a);
    for (const std::string& name : b.cols) {
      const json::Value* c = value(Path{"b", id, "col", name});
      const json::Object* o = c ? c->as_object() : nullptr;
      const json::Value* k = o ? o->find("k") : nullptr;
      if (!k || !k->is_string()) continue;
      ColumnEntry col;
      col.id = name;
      col.k = *k->string_ptr();
      if (const json::Value* w = o->find("w")) col.w = w->as_i64();
      v.cols.push_back(std::move(col));
    }
    std::sort(v.cols.begin(), v.cols.end(), [](const ColumnEntry& x, const ColumnEntry& y) {
      if (auto c = json::compare_text(x.k, y.k); c != 0) return c < 0;
      return json::compare_text(x.id, y.id) < 0;
    });
    for (const std::string& name : b.cells)
      if (const FugueSeq* s = state_.sequence(Path{"b", id, "cell", name}); s && s->len > 0)
        v.cells[name] = fugue::runs(*s);
    // Non-empty text is kept whatever the type; without it, a type that has text gets an empty
    // text and other types get none.
    if (const FugueSeq* t = state_.sequence(Path{"b", id, "t"}); t && t->len > 0)
      v.text = fugue::runs(*t);
    else if (blocks::has_text(b.type))
      v.text.emplace();
    // The links list the blocks that name this one, which is not yet the child list: a kid this
    // type refuses belongs to the top level, and parent_of decides that.
    if (const std::vector<std::string>* named = links_.named_kids(id)) {
      std::vector<std::pair<std::string_view, const std::string*>> kids;
      for (const std::string& kid : *named) {
        const Block* k = links_.block(kid);
        if (!k || k->deleted) continue;
        const std::string* p = parent_of(kid, *k);
        if (!p || *p != id) continue;
        kids.emplace_back(key_of(*k), &kid);
      }
      std::sort(kids.begin(), kids.end(),
                [](const auto& x, const auto& y) { return before(x.first, *x.second, y.first, *y.second); });
      v.kids.reserve(kids.size());
      for (const auto& [key, kid] : kids) v.kids.push_back(*kid);
    }
    return v;
  }

  const MergeState& state_;
  const BlockLinks& links_;
  PageMeta& page_;
  PageChanges* changes_;
  std::unordered_map<std::string, BlockView> set_aside_;
  std::unordered_map<std::string, std::vector<std::string>> kids_before_;
  std::optional<std::vector<std::string>> roots_before_;
};

}  // namespace

bool patch_tree(const MergeState& state, const BlockLinks& links, const std::unordered_set<std::string>& touched,
                PageMeta& page, PageChanges* changes) {
  // With 400 blocks an eighth is 50, so the limit stays 64; with 800 it is 100.
  const std::size_t limit = std::max(kFewBlocks, links.size() / 8);
  if (touched.size() > limit) return false;
  // The touched blocks and those that name one of them as parent (what a
  // parent accepts depends on its type and attributes).
  std::vector<std::string> moved;
  // A block can be touched and also be named under another touched one; it must be listed once.
  // Deeper descendants need no entry, as they travel with the subtree.
  std::unordered_set<std::string> seen;
  for (const std::string& id : touched) {
    if (seen.insert(id).second) moved.push_back(id);
    if (const std::vector<std::string>* named = links.named_kids(id))
      for (const std::string& kid : *named)
        if (seen.insert(kid).second) moved.push_back(kid);
  }
  if (moved.size() > limit) return false;
  Patch patch(state, links, page, changes);
  for (const std::string& id : moved)
    if (const Block* b = links.block(id); b && patch.in_cycle(id, *b)) return false;

  for (const std::string& id : moved)
    if (page.blocks.contains(id)) patch.take_out(id);
  // Order in `moved` does not matter. If a parent and its kid both moved and the kid comes first,
  // it is skipped until the parent brings it back; if the parent comes first, the kid is already
  // in the page.
  for (const std::string& id : moved) {
    if (page.blocks.contains(id) || !patch.shown(id)) continue;
    const Block& b = *links.block(id);
    const std::string* parent = patch.parent_of(id, b);
    // A parent not in the page yet comes back with its own subtree, this
    // block in it.
    if (parent && !page.blocks.contains(*parent)) continue;
    patch.put_back(id, b, parent);
  }
  patch.finish();
  return true;
}

}  // namespace plumwick::views
