// Display texts of formula values as the built-ins and the "+" operator use
// them: numbers without exponent or locale, dates in their long form, persons
// by display name (or id), pages by title, lists joined by ", "; and the
// identity key that tells values apart for `unique`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/formula/value.h"

namespace plumwick::formula {

// The display name of a person id, or none.
using PersonNames = std::function<std::optional<std::string>(const std::string&)>;

// Integral values below 1e15 in magnitude in plain decimal, everything else
// rounded to 15 significant digits and written without exponent.
std::string number_text(double x);
// The display text; persons by `names` when given (and it knows them), else
// by id.
std::string display_text(const Value& value, std::string_view zone, const PersonNames* names = nullptr);
// "d:…", "u:…", "p:…", "l:…" keys for dates, persons, pages and lists; the
// kind name, ':' and the display text (persons by id) for the other kinds.
std::string value_key(const Value& value, std::string_view zone);

}  // namespace plumwick::formula
