/*
 * Turns the flat registers and sequences of a document state into an ordered tree of blocks.
 * Registers are first gathered per block id; then each block gets at most one parent, cycles are
 * broken and siblings are sorted. A final walk copies the blocks reachable from undeleted roots
 * into the result. Ties are settled by stamps and ids, so the order in which the hash maps are
 * iterated does not shape the tree.
 */
#include "crdt/views.h"

#include <algorithm>
#include <optional>

#include "common/panic.h"
#include "crdt/doc_state.h"

namespace plumwick::views {

namespace {

struct Work {
  std::string type;
  std::optional<BlockPos> pos;
  std::optional<Stamp> pos_stamp;
  bool del = false;
  std::string color = "default";
  BlockAttrs attrs;
  std::optional<std::string> parent;  // effective parent
  bool cut = false;
  std::vector<std::string> kids;
};

bool text_less(const std::string& a, const std::string& b) { return json::compare_text(a, b) < 0; }

}  // namespace

BlockTree derive_blocks(DocState& state) {
  std::unordered_map<std::string, Work> work;
  std::unordered_map<std::string, BlockAttrs> attrs;
  std::unordered_map<std::string, std::vector<ColumnEntry>> columns;

  // 1. Registers.
  for (const auto& [path, r] : state.reg) {
    if (path.empty() || path[0] != "b" || r.value.is_null()) continue;
    if (path.size() == 4 && path[2] == "a") {
      // Kept apart from `work` because an attribute alone must not create a block; ids that turn
      // out to have no type are dropped when the two are joined below.
      attrs[path[1]][path[3]] = r.value;
    } else if (path.size() == 4 && path[2] == "col") {
      const json::Object* o = r.value.as_object();
      const json::Value* k = o ? o->find("k") : nullptr;
      if (!k || !k->is_string()) continue;
      ColumnEntry c;
      c.id = path[3];
      c.k = std::string(*k->as_string());
      if (const json::Value* w = o->find("w")) c.w = w->as_i64();
      columns[path[1]].push_back(std::move(c));
    } else if (path.size() == 3 && path[2] == "type" && r.value.is_string()) {
      // Only a string type register brings a block into being. Positions, colours and deletion
      // marks are looked up afterwards for these ids alone.
      work[path[1]].type = std::string(*r.value.as_string());
    }
  }
  for (auto& [id, w] : work) {
    if (const Register* p = state.register_at(blocks::pos_path(id))) {
      w.pos = meta::block_pos(p->value.is_null() ? nullptr : &p->value);
      w.pos_stamp = Stamp{p->lamport, p->actor, p->ctr};
    }
    if (const json::Value* d = state.get(blocks::del_path(id))) w.del = *d == json::Value(true);
    if (const json::Value* c = state.get(blocks::color_path(id)); c && c->is_string())
      w.color = std::string(*c->as_string());
    if (auto a = attrs.find(id); a != attrs.end()) w.attrs = a->second;
  }

  // 2. Cell texts.
  std::unordered_map<std::string, std::map<std::string, RichText>> cells;
  for (const auto& [path, s] : state.seq) {
    if (path.size() == 4 && path[0] == "b" && path[2] == "cell" && s.len > 0)
      cells[path[1]][path[3]] = fugue::runs(s);
  }

  // 3. Effective parents.
  for (auto& [id, w] : work) {
    // A block whose parent is itself, unknown or unwilling to take its type keeps no parent and so
    // lands at the top level instead of vanishing.
    if (!w.pos || !w.pos->parent || *w.pos->parent == id) continue;
    auto p = work.find(*w.pos->parent);
    if (p == work.end()) continue;
    if (!blocks::accepts_child(p->second.type, p->second.attrs, w.type)) continue;
    w.parent = *w.pos->parent;
  }
  auto at = [&](const std::string& id) -> Work& {
    auto it = work.find(id);
    if (it == work.end()) panic("no entry found for key");
    return it->second;
  };

  // 4. Cycles: each loses the link of its member with the greatest
  // (pos stamp, id).
  std::vector<std::string> ids;
  ids.reserve(work.size());
  for (const auto& [id, w] : work) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), text_less);
  auto later = [&](const std::string& a, const std::string& b) {
    // Only members of a cycle are compared; each has a parent, which requires a position, and the
    // stamp is set together with the position.
    const Stamp& sa = *at(a).pos_stamp;
    const Stamp& sb = *at(b).pos_stamp;
    if (sa != sb) return sa > sb;
    return json::compare_text(a, b) > 0;
  };
  // Each pass cuts one link and starts over with fresh marks, so the loop ends once no cycle is
  // left. With A under B, B under C and C under A, if B has the greatest stamp it loses its
  // parent, leaving B at the top, A under B and C under A.
  for (;;) {
    enum : std::uint8_t { unmarked, on_path, done };
    std::unordered_map<std::string, std::uint8_t> mark;
    std::optional<std::string> cut;
    for (const std::string& start : ids) {
      if (mark[start] == done) continue;
      std::vector<const std::string*> walk;
      const std::string* cur = &start;
      for (;;) {
        std::uint8_t& m = mark[*cur];
        if (m == done) break;
        if (m == on_path) {
          // The walk may enter the cycle from outside: for D, A, B and back to A, the search
          // starts at A, so D is not a candidate for the cut.
          auto first = std::find_if(walk.begin(), walk.end(), [&](const std::string* s) { return *s == *cur; });
          const std::string* best = *first;
          for (auto it = first; it != walk.end(); ++it)
            if (later(**it, *best)) best = *it;
          // Copied, since the pointer may refer to a parent string inside `work`, and one of those
          // is reset below.
          cut = *best;
          break;
        }
        m = on_path;
        walk.push_back(cur);
        const Work& w = at(*cur);
        if (!w.parent) break;
        cur = &*w.parent;
      }
      for (const std::string* s : walk) mark[*s] = done;
      if (cut) break;
    }
    if (!cut) break;
    Work& w = at(*cut);
    w.parent.reset();
    w.cut = true;
  }

  // 6. Children lists.
  std::vector<std::string> top;
  // Deleted blocks are still linked here; the walk drops them later.
  for (auto& [id, w] : work) (w.parent ? at(*w.parent).kids : top).push_back(id);
  auto sibling_less = [&](const std::string& a, const std::string& b) {
    const Work& x = at(a);
    const Work& y = at(b);
    // Blocks cut out of a cycle come after all others, whatever their `k`. Equal keys fall back to
    // the id, which makes the order total.
    if (x.cut != y.cut) return !x.cut;
    const std::string& kx = x.pos ? x.pos->k : std::string();
    const std::string& ky = y.pos ? y.pos->k : std::string();
    if (auto c = json::compare_text(kx, ky); c != 0) return c < 0;
    return json::compare_text(a, b) < 0;
  };
  std::sort(top.begin(), top.end(), sibling_less);
  for (auto& [id, w] : work) std::sort(w.kids.begin(), w.kids.end(), sibling_less);

  // 5 and 7. Texts and the walk, with an explicit stack.
  BlockTree out;
  auto view_of = [&](const std::string& id, Work& w) {
    BlockView v;
    v.id = id;
    v.type = w.type;
    v.color = w.color;
    v.k = w.pos ? w.pos->k : std::string();
    if (auto c = columns.find(id); c != columns.end()) {
      v.cols = c->second;
      std::sort(v.cols.begin(), v.cols.end(), [](const ColumnEntry& a, const ColumnEntry& b) {
        if (auto c = json::compare_text(a.k, b.k); c != 0) return c < 0;
        return json::compare_text(a.id, b.id) < 0;
      });
    }
    const FugueSeq* t = state.sequence(blocks::text_path(id));
    // An empty sequence still yields an empty text for types that carry one; for other types the
    // field stays at its default.
    if (t && t->len > 0)
      v.text = fugue::runs(*t);
    else if (blocks::has_text(w.type))
      v.text = RichText{};
    v.attrs = w.attrs;
    if (auto c = cells.find(id); c != cells.end()) v.cells = c->second;
    return v;
  };
  struct Frame {
    const std::string* id;
    std::size_t next = 0;
  };
  for (const std::string& root : top) {
    Work& rw = at(root);
    // Skipping a deleted block skips its whole subtree, as its children are reached only through
    // it.
    if (rw.del) continue;
    out.roots.push_back(root);
    std::vector<Frame> stack{{&root}};
    out.blocks.emplace(root, view_of(root, rw));
    while (!stack.empty()) {
      // This reference is invalid once a frame is pushed, so the push has to stay the last step of
      // the loop body.
      Frame& f = stack.back();
      Work& w = at(*f.id);
      if (f.next == w.kids.size()) {
        stack.pop_back();
        continue;
      }
      // The frames point into the `kids` lists, which must not change during the walk.
      const std::string& kid = w.kids[f.next++];
      Work& kw = at(kid);
      if (kw.del) continue;
      out.blocks.at(*f.id).kids.push_back(kid);
      out.parents.emplace(kid, *f.id);
      out.blocks.emplace(kid, view_of(kid, kw));
      stack.push_back({&kid});
    }
  }
  return out;
}

}  // namespace plumwick::views
