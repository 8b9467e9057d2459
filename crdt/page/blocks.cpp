/*
 * Builds the storage paths of a block's registers and sequences, decides by type which blocks may
 * nest and which carry text, and decodes stored positions. The type rules are lookups in the
 * constant lists below, compared exactly, so a type in none of them gets no text, and it takes
 * children only if it is "table" or "columns". The functions keep no state of their own.
 */
#include "crdt/page/blocks.h"

#include <array>
#include <initializer_list>

#include "crdt/page/doc_state.h"

namespace plumwick {
namespace blocks {

namespace {

// The segments made in place: a list of strings to copy them from would
// make each one twice.
Path path_of(std::initializer_list<std::string_view> parts) {
  Path path;
  path.reserve(parts.size());
  for (std::string_view part : parts) path.emplace_back(part);
  return path;
}

Path block_path(std::string_view id, std::string_view field) { return path_of({"b", id, field}); }

// Runs for every block a conversion makes: lengths and first letters are
// compared before any text.
bool one_of(std::string_view type, std::span<const std::string_view> names) {
  // Equal sizes make n[0] readable once type is known not to be empty. For "ul" against "h1" the
  // sizes match but the first letters differ, so the texts are never compared.
  for (std::string_view n : names)
    if (n.size() == type.size() && (type.empty() || n[0] == type[0]) && n == type) return true;
  return false;
}

constexpr std::array<std::string_view, 8> kContainers = {"p",     "ul",     "ol",      "todo",
                                                         "quote", "toggle", "callout", "column"};
// Kept apart from kContainers because headings take children only under a condition on their
// attributes.
constexpr std::array<std::string_view, 3> kHeadings = {"h1", "h2", "h3"};
constexpr std::array<std::string_view, 16> kTextTypes = {
    "p",    "h1",   "h2",    "h3",    "ul",    "ol",     "raw",     "todo",
    "code", "file", "quote", "image", "audio", "toggle", "callout", "bookmark"};

}  // namespace

Path type_path(std::string_view id) { return block_path(id, "type"); }
Path pos_path(std::string_view id) { return block_path(id, "pos"); }
Path del_path(std::string_view id) { return block_path(id, "del"); }
Path color_path(std::string_view id) { return block_path(id, "color"); }
Path text_path(std::string_view id) { return block_path(id, "t"); }
Path attr_path(std::string_view id, std::string_view name) { return path_of({"b", id, "a", name}); }
Path col_path(std::string_view table, std::string_view column) { return path_of({"b", table, "col", column}); }
Path cell_path(std::string_view row, std::string_view column) { return path_of({"b", row, "cell", column}); }

bool accepts_child(std::string_view parent_type, const BlockAttrs& parent_attrs, std::string_view child_type) {
  // Rows and columns are refused by ordinary containers, so a "column" may hold a "p" but not
  // another "column".
  auto general = [&] { return child_type != "row" && child_type != "column"; };
  if (one_of(parent_type, kContainers)) return general();
  if (one_of(parent_type, kHeadings)) {
    auto it = parent_attrs.find("toggle");
    return it != parent_attrs.end() && it->second == json::Value(true) && general();
  }
  if (parent_type == "table") return child_type == "row";
  if (parent_type == "columns") return child_type == "column";
  // Other types hold nothing, even those that carry text, such as "code".
  return false;
}

bool has_text(std::string_view type) { return one_of(type, kTextTypes); }

bool exists(const DocState& state, std::string_view id) {
  const json::Value* t = state.get(type_path(id));
  return t && t->is_string();
}

}  // namespace blocks

namespace meta {

// A null pointer is accepted, so a lookup's result can be passed straight in. {"k": "a", "p": 7}
// gives the parent "7". read_pos in block_links.cpp applies the same rules; the two must change
// together.
std::optional<BlockPos> block_pos(const json::Value* value) {
  if (!value) return std::nullopt;
  const json::Object* o = value->as_object();
  if (!o) return std::nullopt;
  const json::Value* k = o->find("k");
  if (!k || !k->is_string()) return std::nullopt;
  BlockPos pos;
  pos.k = std::string(*k->as_string());
  if (const json::Value* p = o->find("p"); p && !p->is_null()) {
    if (auto text = p->as_string())
      pos.parent = std::string(*text);
    else
      pos.parent = json::to_text(*p);
  }
  return pos;
}

}  // namespace meta
}  // namespace plumwick
