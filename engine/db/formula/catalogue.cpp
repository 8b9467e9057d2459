/*
 * Decides how a property name is spelled inside a formula and builds the edits that follow a
 * rename. `rename_property_refs` looks at one node and asks `reference_text` for the new spelling,
 * which uses `is_bare_name` and falls back on `quote_text`.
 */
#include "engine/db/formula/catalogue.h"

#include <unicode/uchar.h>

#include <array>

#include "crdt/units/text_units.h"
#include "engine/db/formula/builtins.h"

namespace plumwick::formula {

namespace {

bool is_word_letter(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER || t == U_MODIFIER_LETTER ||
         t == U_OTHER_LETTER;
}

// `check_name` resolves `e`, `pi` and the lambda names `current` and `index` before properties, so
// a bare property of that name could be hidden.
constexpr std::array<std::string_view, 10> kReserved{"e",    "or",   "pi",    "and",   "not",
                                                     "true", "prop", "false", "index", "current"};

}  // namespace

bool is_bare_name(std::string_view name) {
  if (name.empty() || !utf::is_valid(name)) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const char32_t c = utf::next_or_replacement(name, i);
    // Digits of any script count, but not in first place: `q1` passes, `1q` does not.
    const bool ok = is_word_letter(c) || c == '_' || (!first && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER);
    if (!ok) return false;
    first = false;
  }
  for (std::string_view r : kReserved)
    if (name == r) return false;
  return builtins::lookup(name) == nullptr;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The text a"b becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string reference_text(std::string_view name, bool bare_allowed) {
  if (bare_allowed && is_bare_name(name)) return std::string(name);
  return "prop(" + quote_text(name) + ")";
}

// Does not descend into children; the caller visits each node. Offsets refer to the text before
// any edit.
void rename_property_refs(std::vector<TextEdit>& edits, std::string_view old_name, std::string_view new_name,
                          const Expr& node) {
  if (node.kind != Expr::Kind::Name && node.kind != Expr::Kind::Prop) return;
  if (node.text != old_name) return;
  // A quoted reference stays quoted; a bare `Cost` renamed to `Unit cost` becomes prop("Unit
  // cost").
  edits.push_back(TextEdit{node.start, node.end, reference_text(new_name, node.kind == Expr::Kind::Name)});
}

}  // namespace plumwick::formula
