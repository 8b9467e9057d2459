// The units in which text positions are counted.
//
// The interface counts UTF-16 code units; a sequence counts elements (one per
// Unicode code point, or one per embed). The two never mix: each has its own
// type, and conversions between them go through the sequence (fugue.h).
// Bytes (UTF-8) are plain std::size_t.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick {

// A position or length in UTF-16 code units.
struct Utf16Offset {
  std::size_t value = 0;
  constexpr Utf16Offset() = default;
  constexpr explicit Utf16Offset(std::size_t v) : value(v) {}
  constexpr auto operator<=>(const Utf16Offset&) const = default;
};

// A position or count of sequence elements (code points and embeds).
struct ElemIndex {
  std::size_t value = 0;
  constexpr ElemIndex() = default;
  constexpr explicit ElemIndex(std::size_t v) : value(v) {}
  constexpr auto operator<=>(const ElemIndex&) const = default;
};

namespace utf {

// The code points of valid UTF-8 (no surrogates, no overlong forms); none for
// anything else.
std::optional<std::vector<char32_t>> decode(std::string_view utf8);
// Appends one scalar value as UTF-8.
void append(std::string& out, char32_t cp);
std::string encode(std::span<const char32_t> cps);
// Number of code points of valid UTF-8.
std::size_t code_point_count(std::string_view utf8);
// Length in UTF-16 code units of valid UTF-8.
Utf16Offset utf16_length(std::string_view utf8);

inline constexpr bool is_astral(char32_t cp) { return cp > 0xFFFF; }

}  // namespace utf
}  // namespace plumwick
