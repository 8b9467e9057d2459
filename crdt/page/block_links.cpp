/*
 * Keeps a flat index of a page's blocks, filled in one pass over the merge state and then
 * corrected block by block. Two maps have to agree: blocks_ holds what was read of a block, and
 * kids_ lists block ids under the parent text their positions name. A block's parent therefore
 * changes only between unlink, which needs the old value, and link, which needs the new one. Names
 * of attributes, columns and cells are only ever added.
 */
#include "crdt/page/block_links.h"

#include <algorithm>

#include "crdt/doc/merge_state.h"

namespace plumwick::views {

namespace {

// The old position is cleared first, so a value that is no object or has no text "k" leaves the
// block unplaced and without a parent. A "p" of 7 names the parent "7".
void read_pos(BlockLinks::Block& b, const json::Value& value) {
  b.placed = false;
  b.key.clear();
  b.parent.reset();
  const json::Object* o = value.as_object();
  const json::Value* k = o ? o->find("k") : nullptr;
  if (!k || !k->is_string()) return;
  b.placed = true;
  b.key = *k->string_ptr();
  if (const json::Value* p = o->find("p"); p && !p->is_null()) {
    if (const std::string* text = p->string_ptr())
      b.parent = *text;
    else
      b.parent = json::to_text(*p);
  }
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

BlockLinks BlockLinks::read(const MergeState& state) {
  BlockLinks links;
  links.blocks_.reserve(state.reg().size() / 2 + 1);
  for (const auto& [path, r] : state.reg()) {
    if (path.size() < 3 || path[0] != "b") continue;
    // An entry is made even when no type has been met yet; block() hides it until there is one.
    Block& b = links.blocks_[path[1]];
    const std::string& field = path[2];
    if (path.size() == 4) {
      if (field == "a") {
        add_once(b.attrs, path[3]);
        if (path[3] == "toggle") b.toggle = r.value == json::Value(true);
      } else if (field == "col") {
        add_once(b.cols, path[3]);
      }
      // Four-segment paths end here, before the null test, so an attribute or column whose value
      // is null still has its name recorded.
      continue;
    }
    if (path.size() != 3 || r.value.is_null()) continue;
    if (field == "type") {
      if (const std::string* s = r.value.string_ptr()) b.type = *s;
    } else if (field == "pos") {
      read_pos(b, r.value);
    } else if (field == "del") {
      b.deleted = r.value == json::Value(true);
    }
  }
  for (const auto& [path, s] : state.seq())
    if (path.size() == 4 && path[0] == "b" && path[2] == "cell") add_once(links.blocks_[path[1]].cells, path[3]);
  // Linking waits until the registers have all been read, as a "pos" seen midway fills only its
  // own entry.
  for (const auto& [id, b] : links.blocks_) links.link(id, b);
  return links;
}

void BlockLinks::reread(const MergeState& state, const std::string& id) {
  Block& b = blocks_[id];
  // Must run before read_pos overwrites b.parent, which is the key to the list holding this id. A
  // new entry has no parent, so nothing happens for it.
  unlink(id, b);
  auto value = [&](Path path) -> const json::Value* {
    // A null register counts as missing, as in read, so a field set to null falls back to its
    // empty state here.
    const Register* r = state.register_at(path);
    return r && !r->value.is_null() ? &r->value : nullptr;
  };
  const json::Value* type = value(Path{"b", id, "type"});
  b.type = type && type->is_string() ? *type->string_ptr() : std::string();
  if (const json::Value* pos = value(Path{"b", id, "pos"}))
    read_pos(b, *pos);
  else
    read_pos(b, json::Value());
  const json::Value* del = value(Path{"b", id, "del"});
  b.deleted = del && *del == json::Value(true);
  const json::Value* toggle = value(Path{"b", id, "a", "toggle"});
  b.toggle = toggle && *toggle == json::Value(true);
  link(id, b);
}

void BlockLinks::add_name(const std::string& id, std::string_view field, const std::string& name) {
  Block& b = blocks_[id];
  if (field == "a")
    add_once(b.attrs, name);
  else if (field == "col")
    add_once(b.cols, name);
  else if (field == "cell")
    add_once(b.cells, name);
}

const BlockLinks::Block* BlockLinks::block(const std::string& id) const {
  auto it = blocks_.find(id);
  return it == blocks_.end() || it->second.type.empty() ? nullptr : &it->second;
}

const std::vector<std::string>* BlockLinks::named_kids(const std::string& parent) const {
  auto it = kids_.find(parent);
  return it == kids_.end() ? nullptr : &it->second;
}

void BlockLinks::unlink(const std::string& id, const Block& b) {
  if (!b.parent) return;
  auto it = kids_.find(*b.parent);
  if (it == kids_.end()) return;
  std::vector<std::string>& kids = it->second;
  if (auto k = std::find(kids.begin(), kids.end(), id); k != kids.end()) {
    // The last id fills the gap, which is why the lists have no order. When the id is itself last,
    // the move is skipped, since it would assign a string to itself.
    if (k + 1 != kids.end()) *k = std::move(kids.back());
    kids.pop_back();
  }
  // An empty list is dropped so that named_kids answers nullptr for a parent without children.
  if (kids.empty()) kids_.erase(it);
}

// Does not look for an existing entry: linking twice without unlink between would list the id
// twice.
void BlockLinks::link(const std::string& id, const Block& b) {
  if (b.parent) kids_[*b.parent].push_back(id);
}

}  // namespace plumwick::views
