// Text helpers of the store: the sibling order (UTF-16 code units), character
// prefixes counted in Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumwick::store {

// Compares two UTF-8 texts as sequences of UTF-16 code units (the document
// core's text order): negative, 0 or positive.
int compare_utf16(std::string_view a, std::string_view b);
inline bool less_utf16(std::string_view a, std::string_view b) { return compare_utf16(a, b) < 0; }

// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string_view prefix_chars(std::string_view text, std::size_t n);

}  // namespace plumwick::store
