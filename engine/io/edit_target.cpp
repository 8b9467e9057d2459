/*
 * Translates edit targets to and from JSON objects, where the member that is present names the
 * kind of target.
 */
#include "engine/io/edit_target.h"

namespace plumwick::io {

std::optional<EditTarget> edit_target_from_json(const json::Value& value) {
  // Members are tried in the order t, b, cell, p, so an object with both "b" and "p" is a block.
  if (value["t"].as_string() == "title") return EditTarget::title();
  if (auto b = value["b"].as_string()) return EditTarget::block(std::string(*b));
  if (const json::Array* cell = value["cell"].as_array()) {
    // A malformed "cell" ends the search without trying "p"; elements after the second are
    // ignored.
    if (cell->size() < 2 || !(*cell)[0].is_string() || !(*cell)[1].is_string()) return std::nullopt;
    return EditTarget::cell(*(*cell)[0].string_ptr(), *(*cell)[1].string_ptr());
  }
  if (auto p = value["p"].as_string()) return EditTarget::prop(std::string(*p));
  return std::nullopt;
}

json::Object edit_target_to_json(const EditTarget& t) {
  switch (t.kind) {
    case EditTarget::Kind::title:
      return json::Object{{"t", "title"}};
    case EditTarget::Kind::block:
      return json::Object{{"b", t.id}};
    case EditTarget::Kind::cell:
      return json::Object{{"cell", json::Array{t.id, t.column}}};
    case EditTarget::Kind::prop:
      break;
  }
  return json::Object{{"p", t.id}};
}

}  // namespace plumwick::io
