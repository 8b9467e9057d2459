// Pieces the built-ins share: UTF-16 measures and rebuilding of texts, any
// value as a number, the number found in a text, splitting, characters,
// flattening one level, display texts of a list and gathering by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/formula/value.h"

namespace re2 {
class RE2;
}

namespace plumwick::formula::builtins {

// The text's length in UTF-16 code units.
std::size_t utf16_len(std::string_view text);
// The text as UTF-16 code units (a malformed byte becomes U+FFFD).
std::u16string to_utf16(std::string_view text);
void push_utf16(std::u16string& buffer, std::u16string_view run);
// UTF-8 of code units; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view run);

// The number in a text: the trimmed text as a plain decimal number, else the
// first run that looks like a number with its grouping and decimal marks
// read; none when there is none.
std::optional<double> number_from_text(std::string_view text);
// "[-+]?[0-9][0-9,. ']*([eE][-+]?[0-9]+)?", compiled once per process.
const re2::RE2& number_pattern();
// Numbers themselves, texts read as above, booleans 1 and 0, dates their
// start's epoch milliseconds; everything else empty.
Value to_number(const Value& value, std::string_view zone);

// The pieces between non-overlapping occurrences of a non-empty separator.
std::vector<Value> split_values(std::string_view text, std::string_view separator);
// One text per Unicode scalar value.
std::vector<Value> char_values(std::string_view text);
// Each list element replaced by its own elements (one level).
std::vector<Value> flatten_values(const std::vector<Value>& list);
std::vector<std::string> display_texts(const std::vector<Value>& list, std::string_view zone);
std::vector<Value> gather(const std::vector<Value>& list, std::span<const std::size_t> indices);

// Trims Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace plumwick::formula::builtins
