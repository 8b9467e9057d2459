// The block tree derivation. Working data lives in vectors indexed by a
// block number, keyed once by id views into the state's own paths, so the
// derivation costs one pass over the registers, one over the sequences and
// one walk of the tree, with an explicit stack.
#include "crdt/page/views.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "common/panic.h"
#include "crdt/doc/merge_state.h"

namespace plumwick::views {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// `s` is exactly `word` (short segment names: compared in line, sizes first).
template <std::size_t N>
bool is(std::string_view s, const char (&word)[N]) {
  if (s.size() != N - 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (s[i] != word[i]) return false;
  return true;
}

// Texts of ASCII bytes only order the same by bytes as by UTF-16 units
// (`json::compare_text`), and a byte comparison is several times faster.
bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

struct Work {
  std::string_view id;
  const std::string* type = nullptr;  // none: not a block
  const Register* pos_reg = nullptr;
  const json::Value* del = nullptr;
  const json::Value* color = nullptr;
  BlockAttrs attrs;
  std::vector<ColumnEntry> cols;
  const FugueSeq* text = nullptr;
  std::map<std::string, RichText> cells;
  // Derived. The position: `key` is none without one; the parent id views
  // the register's text (or `parent_text`, the compact JSON text of a
  // parent given as another value).
  const std::string* key = nullptr;
  std::optional<std::string_view> parent_id;
  std::string parent_text;
  std::uint32_t parent = kNone;  // effective parent
  bool cut = false;
  std::vector<std::uint32_t> kids;
};

// Block ids are short: hashed eight bytes at a time (the table mixes the
// result further).
struct IdHash {
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = s.size() * 0x9e3779b97f4a7c15ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct Table {
  std::vector<Work> work;
  boost::unordered_flat_map<std::string_view, std::uint32_t, IdHash> index;

  Work& of(std::string_view id) {
    auto [it, fresh] = index.try_emplace(id, static_cast<std::uint32_t>(work.size()));
    if (fresh) {
      work.emplace_back();
      work.back().id = id;
    }
    return work[it->second];
  }
};

}  // namespace

BlockTree derive_blocks(const MergeState& state, BlockTree* reuse, PageChanges* changes, bool* cut_out) {
  Table t;
  t.work.reserve(state.reg().size() / 2 + 1);
  t.index.reserve(state.reg().size() / 2 + 1);

  // 1. Registers: types, positions, flags, attributes and columns.
  for (const auto& [path, r] : state.reg()) {
    if (path.size() < 3 || !is(path[0], "b") || r.value.is_null()) continue;
    const std::string_view field = path[2];
    if (path.size() == 4) {
      if (is(field, "a")) {
        t.of(path[1]).attrs.insert_or_assign(path[3], r.value);
      } else if (is(field, "col")) {
        const json::Object* o = r.value.as_object();
        const json::Value* k = o ? o->find("k") : nullptr;
        if (!k || !k->is_string()) continue;
        ColumnEntry c;
        c.id = path[3];
        c.k = *k->string_ptr();
        if (const json::Value* w = o->find("w")) c.w = w->as_i64();
        t.of(path[1]).cols.push_back(std::move(c));
      }
    } else if (path.size() == 3) {
      if (is(field, "type")) {
        if (const std::string* s = r.value.string_ptr()) t.of(path[1]).type = s;
      } else if (is(field, "pos")) {
        t.of(path[1]).pos_reg = &r;
      } else if (is(field, "del")) {
        t.of(path[1]).del = &r.value;
      } else if (is(field, "color")) {
        t.of(path[1]).color = &r.value;
      }
    }
  }
  // A null "pos" register gives no position, hence no parent: such a block
  // is never in a cycle and its stamp is never asked for.

  // 2. Texts and cells: one pass over the sequences.
  for (const auto& [path, s] : state.seq()) {
    if (path.size() < 3 || !is(path[0], "b") || s.len == 0) continue;
    if (path.size() == 3 && is(path[2], "t")) {
      auto it = t.index.find(path[1]);
      if (it != t.index.end() && t.work[it->second].type) t.work[it->second].text = &s;
    } else if (path.size() == 4 && is(path[2], "cell")) {
      auto it = t.index.find(path[1]);
      if (it != t.index.end() && t.work[it->second].type) t.work[it->second].cells[path[3]] = fugue::runs(s);
    }
  }
  // Blocks: ids with a type, in ascending id order (sorted beside their
  // ids, away from the large working records).
  std::vector<std::uint32_t> ids;
  {
    struct ById {
      std::uint64_t prefix;  // the first eight bytes, big-endian, zero-padded
      std::string_view id;
      std::uint32_t block;
    };
    std::vector<ById> by_id;
    by_id.reserve(t.work.size());
    bool bytes = true;
    // Ids mostly share a long start (an actor's ids differ in their counter):
    // the prefixes are taken after it.
    std::optional<std::string_view> first;
    std::size_t common = 0;
    for (const Work& w : t.work) {
      if (!w.type) continue;
      if (!first) {
        first = w.id;
        common = w.id.size();
      }
      std::size_t k = 0;
      while (k < common && k < w.id.size() && w.id[k] == (*first)[k]) ++k;
      common = k;
      bytes = bytes && ascii(w.id);
    }
    for (std::uint32_t i = 0; i < t.work.size(); ++i)
      if (t.work[i].type) {
        const std::string_view id = t.work[i].id;
        std::uint64_t prefix = 0;
        for (std::size_t k = common; k < common + 8; ++k)
          prefix = (prefix << 8) | (k < id.size() ? static_cast<unsigned char>(id[k]) : 0u);
        by_id.push_back({prefix, id, i});
      }
    // Prefixes that differ order ASCII ids as their bytes do; equal ones
    // leave it to the whole ids.
    if (bytes)
      std::sort(by_id.begin(), by_id.end(), [](const ById& a, const ById& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.id < b.id;
      });
    else
      std::sort(by_id.begin(), by_id.end(),
                [](const ById& a, const ById& b) { return json::compare_text(a.id, b.id) < 0; });
    ids.reserve(by_id.size());
    for (const ById& b : by_id) ids.push_back(b.block);
  }

  auto stamp_of = [&](std::uint32_t i) {
    const Register* r = t.work[i].pos_reg;
    if (!r) panic("no entry found for key");
    return Stamp{r->lamport, r->actor, r->ctr};
  };

  // 3. Effective parents.
  for (std::uint32_t i : ids) {
    Work& w = t.work[i];
    const json::Object* o = w.pos_reg ? w.pos_reg->value.as_object() : nullptr;
    const json::Value* k = o ? o->find("k") : nullptr;
    if (!k || !k->is_string()) continue;
    w.key = k->string_ptr();
    if (const json::Value* p = o->find("p"); p && !p->is_null()) {
      if (const std::string* text = p->string_ptr()) {
        w.parent_id = *text;
      } else {
        w.parent_text = json::to_text(*p);
        w.parent_id = w.parent_text;
      }
    }
    if (!w.parent_id || *w.parent_id == w.id) continue;
    auto p = t.index.find(*w.parent_id);
    if (p == t.index.end()) continue;
    const Work& pw = t.work[p->second];
    if (!pw.type || !blocks::accepts_child(*pw.type, pw.attrs, *w.type)) continue;
    w.parent = p->second;
  }

  // 4. Cycles: each loses the link of its member with the greatest
  // (pos stamp, id); the walks restart after every cut.
  {
    enum : std::uint8_t { unmarked, on_path, done };
    std::vector<std::uint8_t> mark(t.work.size());
    std::vector<std::uint32_t> walk;
    for (;;) {
      std::fill(mark.begin(), mark.end(), unmarked);
      std::uint32_t cut = kNone;
      for (std::uint32_t start : ids) {
        if (mark[start] == done) continue;
        walk.clear();
        std::uint32_t cur = start;
        for (;;) {
          if (mark[cur] == done) break;
          if (mark[cur] == on_path) {
            auto first = std::find(walk.begin(), walk.end(), cur);
            std::uint32_t best = *first;
            Stamp best_stamp = stamp_of(best);
            for (auto it = first + 1; it != walk.end(); ++it) {
              const Stamp s = stamp_of(*it);
              if (s > best_stamp || (s == best_stamp && json::compare_text(t.work[*it].id, t.work[best].id) > 0)) {
                best = *it;
                best_stamp = s;
              }
            }
            cut = best;
            break;
          }
          mark[cur] = on_path;
          walk.push_back(cur);
          if (t.work[cur].parent == kNone) break;
          cur = t.work[cur].parent;
        }
        for (std::uint32_t i : walk) mark[i] = done;
        if (cut != kNone) break;
      }
      if (cut == kNone) break;
      t.work[cut].parent = kNone;
      t.work[cut].cut = true;
      if (cut_out) *cut_out = true;
    }
  }

  // 6. Children lists (ids already in id order, so a stable sort by the
  // remaining keys gives (cut, k, id)).
  std::vector<std::uint32_t> top;
  for (std::uint32_t i : ids) (t.work[i].parent == kNone ? top : t.work[t.work[i].parent].kids).push_back(i);
  static const std::string kEmpty;
  auto key_of = [&](std::uint32_t i) -> const std::string& { return t.work[i].key ? *t.work[i].key : kEmpty; };
  {
    struct Sibling {
      bool cut;
      std::string_view key;
      std::uint32_t block;
    };
    std::vector<Sibling> row;
    auto sort_siblings = [&](std::vector<std::uint32_t>& list) {
      if (list.size() < 2) return;
      row.clear();
      bool bytes = true;
      for (std::uint32_t i : list) {
        row.push_back({t.work[i].cut, key_of(i), i});
        bytes = bytes && ascii(row.back().key);
      }
      if (bytes)
        std::stable_sort(row.begin(), row.end(), [](const Sibling& x, const Sibling& y) {
          if (x.cut != y.cut) return !x.cut;
          return x.key < y.key;
        });
      else
        std::stable_sort(row.begin(), row.end(), [](const Sibling& x, const Sibling& y) {
          if (x.cut != y.cut) return !x.cut;
          return json::compare_text(x.key, y.key) < 0;
        });
      for (std::size_t k = 0; k < row.size(); ++k) list[k] = row[k].block;
    };
    sort_siblings(top);
    for (std::uint32_t i : ids) sort_siblings(t.work[i].kids);
  }

  // 5 and 7. Texts and the walk, with an explicit stack.
  BlockTree out;
  out.blocks.reserve(ids.size());
  out.parents.reserve(ids.size());
  auto is_deleted = [&](std::uint32_t i) {
    const json::Value* d = t.work[i].del;
    return d && *d == json::Value(true);
  };
  std::string key;  // a block id, for look-ups in `reuse`
  // Fills the view of block `i`, in the node of its earlier view when there
  // is one: its storage is reused, and so is its text when unchanged.
  // `changed`: the view is new or differs from the earlier one (its
  // children aside), worked out only when changes are noted.
  auto record = [&](std::uint32_t i, bool& changed) -> BlockView& {
    Work& w = t.work[i];
    BlockView* v = nullptr;
    if (reuse && !reuse->blocks.empty()) {
      key.assign(w.id);
      auto node = reuse->blocks.extract(key);
      if (!node.empty()) v = &out.blocks.insert(std::move(node)).position->second;
    }
    changed = !v;
    if (!v) {
      v = &out.blocks.try_emplace(std::string(w.id)).first->second;
      v->id = std::string(w.id);
    }
    const std::string* color = w.color ? w.color->string_ptr() : nullptr;
    std::sort(w.cols.begin(), w.cols.end(), [](const ColumnEntry& a, const ColumnEntry& b) {
      if (auto c = json::compare_text(a.k, b.k); c != 0) return c < 0;
      return json::compare_text(a.id, b.id) < 0;
    });
    if (changes && !changed)
      changed = v->type != *w.type || v->color != (color ? std::string_view(*color) : std::string_view("default")) ||
                v->k != key_of(i) || v->cols != w.cols || v->attrs != w.attrs || v->cells != w.cells;
    v->type = *w.type;
    if (color)
      v->color = *color;
    else
      v->color = "default";
    v->k = key_of(i);
    // The walk refills the children in place (see `Frame`).
    v->cols = std::move(w.cols);
    if (w.text && !reuse) {
      // A first derivation: the view holds the text, built for it alone
      // (the sequence's cache serves a later derivation, which fills it).
      v->text = fugue::runs_uncached(*w.text);
      changed = true;
    } else if (w.text) {
      const RichText& runs = fugue::runs(*w.text);
      if (!v->text || *v->text != runs) {
        v->text = runs;
        changed = true;
      }
    } else if (blocks::has_text(*w.type)) {
      if (!v->text || !v->text->empty()) {
        v->text.emplace();
        changed = true;
      }
    } else {
      changed = changed || v->text.has_value();
      v->text.reset();
    }
    v->attrs = std::move(w.attrs);
    v->cells = std::move(w.cells);
    return *v;
  };
  // Texts of a reused view's list (children, roots) are overwritten in
  // place, keeping their storage; `filled` counts those written. True when
  // the list differed there.
  auto put = [](std::vector<std::string>& list, std::size_t& filled, std::string_view id) {
    bool differs = true;
    if (filled < list.size()) {
      differs = list[filled] != id;
      if (differs) list[filled].assign(id);
    } else {
      list.emplace_back(id);
    }
    ++filled;
    return differs;
  };
  struct Frame {
    std::uint32_t block;
    BlockView* view;
    bool changed = false;
    std::size_t next = 0;
    std::size_t filled = 0;
  };
  std::vector<Frame> stack;
  std::size_t roots = 0;
  if (reuse) out.roots = std::move(reuse->roots);
  // The earlier top-level list is kept once, before its first change.
  auto keep_roots = [&](bool differs) {
    if (differs && changes && reuse && !changes->roots_before) changes->roots_before = out.roots;
  };
  for (std::uint32_t root : top) {
    if (is_deleted(root)) continue;
    keep_roots(roots >= out.roots.size() || out.roots[roots] != t.work[root].id);
    put(out.roots, roots, t.work[root].id);
    bool changed = false;
    BlockView& view = record(root, changed);
    stack.push_back({root, &view, changed});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const std::vector<std::uint32_t>& kids = t.work[f.block].kids;
      if (f.next == kids.size()) {
        if (f.view->kids.size() != f.filled) {
          f.changed = true;
          f.view->kids.resize(f.filled);
        }
        if (changes && f.changed) changes->shown(f.view->id);
        stack.pop_back();
        continue;
      }
      const std::uint32_t kid = kids[f.next++];
      if (is_deleted(kid)) continue;
      BlockView* parent_view = f.view;
      if (put(parent_view->kids, f.filled, t.work[kid].id)) f.changed = true;
      key.assign(t.work[kid].id);
      auto node = reuse && !reuse->parents.empty() ? reuse->parents.extract(key) : decltype(out.parents)::node_type();
      if (node.empty()) {
        out.parents.emplace(key, parent_view->id);
      } else {
        node.mapped() = parent_view->id;
        out.parents.insert(std::move(node));
      }
      bool changed = false;
      BlockView* view = &record(kid, changed);
      stack.push_back({kid, view, changed});
    }
  }
  keep_roots(roots != out.roots.size());
  out.roots.resize(roots);
  if (changes && reuse)
    for (const auto& [id, view] : reuse->blocks) changes->hidden(id);
  return out;
}

}  // namespace plumwick::views
