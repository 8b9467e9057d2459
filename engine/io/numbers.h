// Numbers read out of text the way people type them: the strict decimal
// literal test (with an optional type-suffix letter and the words NaN and
// Infinity) and the loose reader that finds a number in free text and
// resolves "," and "." as decimal or grouping separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::io::number {

struct StrictNumber {
  bool is_number = false;
  double value = 0;
};
StrictNumber parse_strict(std::string_view text);
// A finite number, or none.
std::optional<double> parse_loose(std::string_view text);

}  // namespace plumwick::io::number

namespace plumwick::io::pairing {

// Letters and digits only, then "0" -> "O", "1" -> "I", "8" -> "B".
std::string normalize_code(std::string_view text);

}  // namespace plumwick::io::pairing
