// What the built-in catalogue decides about property names: whether a name
// may stand bare in a formula, how a text is written as a literal, and the
// replacement of one reference when a property gets a new name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/formula/expr.h"

namespace plumwick::formula {

// One replacement in a formula text: the units from `start` to `end`
// (UTF-16 offsets) become `text`.
struct TextEdit {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string text;
  bool operator==(const TextEdit&) const = default;
};

// Whether `name` can be written without prop("…"): letters, digits and "_",
// not starting with a digit, neither reserved nor a built-in's name.
bool is_bare_name(std::string_view name);
// `text` as a double-quoted literal, backslashes and quotes escaped.
std::string quote_text(std::string_view text);
// How a reference to `name` is written: bare when `bare_allowed` and the
// name may be bare, else prop("…").
std::string reference_text(std::string_view name, bool bare_allowed);
// When `node` is a bare name or prop("…") reference to `old_name`, appends
// the edit that makes it refer to `new_name`.
void rename_property_refs(std::vector<TextEdit>& edits, std::string_view old_name, std::string_view new_name,
                          const Expr& node);

}  // namespace plumwick::formula
