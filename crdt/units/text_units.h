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

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence starting at
// s[i], or 0 when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF are not; neither is an ASCII byte).
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = at(0);
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  return n;
}

// Where the first malformed sequence starts; none for well-formed UTF-8.
std::optional<std::size_t> first_invalid(std::string_view utf8);
// Whether the bytes are well-formed UTF-8.
inline bool is_valid(std::string_view utf8) { return !first_invalid(utf8); }
inline bool is_valid(std::span<const std::uint8_t> bytes) {
  return is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads the character at byte `i` and moves `i` past it. A malformed sequence
// reads as U+FFFD: a byte that starts no sequence alone, otherwise the lead
// byte with the continuation bytes that follow it (up to the form's length).
char32_t next_or_replacement(std::string_view utf8, std::size_t& i);

// The text without White_Space characters at either end (a malformed
// sequence is not white space).
std::string_view trim_white_space(std::string_view utf8);

// The code points of valid UTF-8 (no surrogates, no overlong forms); none for
// anything else.
std::optional<std::vector<char32_t>> decode(std::string_view utf8);
// Appends one scalar value as UTF-8.
void append(std::string& out, char32_t cp);
// Appends each of `cps` as the one-value form does, in one step.
void append(std::string& out, std::span<const char32_t> cps);
std::string encode(std::span<const char32_t> cps);
// Writes each of the `n` bytes at `in` as a value at `out` (so ASCII bytes
// as their code points).
void widen_bytes(const char* in, std::size_t n, char32_t* out);
// Number of code points of valid UTF-8.
std::size_t code_point_count(std::string_view utf8);
// Length in UTF-16 code units of valid UTF-8.
Utf16Offset utf16_length(std::string_view utf8);

inline constexpr bool is_astral(char32_t cp) { return cp > 0xFFFF; }

}  // namespace utf
}  // namespace plumwick
