// Block storage and block types.
//
// A page's blocks are registers and sequences of the page document under
// ["b", block id]: "type" (text; the block exists exactly when it holds text),
// "pos" ({"p": parent or null, "k": order key}), "del" (true once deleted),
// "color", attributes under "a", the text sequence "t", table columns under
// "col" and a row's cell texts under "cell". Nothing is ever removed: a
// deletion sets "del". This header names those paths and holds the two rules
// every reader and writer of blocks applies: which parent type accepts which
// child type, and which types always carry a text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/json/json.h"
#include "crdt/doc/path.h"
#include "crdt/page/typed_values.h"

namespace plumwick {

class DocState;

// Attribute name -> value, in byte order of names.
using BlockAttrs = std::map<std::string, json::Value>;

namespace blocks {

Path type_path(std::string_view id);
Path pos_path(std::string_view id);
Path del_path(std::string_view id);
Path color_path(std::string_view id);
Path attr_path(std::string_view id, std::string_view name);
Path text_path(std::string_view id);
Path col_path(std::string_view table, std::string_view column);
Path cell_path(std::string_view row, std::string_view column);

// Whether a parent of `parent_type` with `parent_attrs` may hold a child of
// `child_type`. Headings hold children only while "toggle" is exactly true.
bool accepts_child(std::string_view parent_type, const BlockAttrs& parent_attrs, std::string_view child_type);

// Whether blocks of `type` always carry a text (16 types, compared exactly).
bool has_text(std::string_view type);

// The block's "type" register holds text (deleted blocks still exist).
bool exists(const DocState& state, std::string_view id);

}  // namespace blocks

namespace meta {

// The position stored in a "pos" register: an object whose "k" is text, else
// none. "p" null or missing is the top level; a text names the parent; any
// other value names the parent by its compact JSON text.
std::optional<BlockPos> block_pos(const json::Value* value);

}  // namespace meta
}  // namespace plumwick
