// Text helpers shared by the Markdown and HTML readers and writers.
//
// Three units never mix here: UTF-8 bytes (regex offsets), Unicode scalar
// values (`Chars`, what the inline parser and `StyledText` count in) and, in
// the rich-text bridge, UTF-16 units. The character classes follow the
// Markdown dialect: whitespace is U+0009..U+000D, U+001C..U+001F and the
// categories Zs, Zl and Zp (U+0085 is not whitespace).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/units/text_units.h"  // utf::append, which the writers use

namespace plumwick::io {

using Chars = std::vector<char32_t>;

// Decodes UTF-8; invalid sequences become U+FFFD.
Chars utf8_to_chars(std::string_view text);
// Byte offset of each character start in `text`, plus one final entry for
// the end, as `utf8_to_chars` splits it.
std::vector<size_t> utf8_offsets(std::string_view text);
std::string chars_to_utf8(const char32_t* begin, const char32_t* end);
inline std::string chars_to_utf8(const Chars& c) { return chars_to_utf8(c.data(), c.data() + c.size()); }

bool is_md_whitespace(char32_t c);
bool is_ascii_punctuation(char32_t c);
// ASCII punctuation, or a character up to U+FFFF of category P* (except
// none) or Sc, Sm, Sk, So.
bool is_punctuation(char32_t c);
// Categories Lu, Ll, Lt, Lm, Lo, up to U+FFFF.
bool is_letter(char32_t c);
// Category Nd, up to U+FFFF.
bool is_digit(char32_t c);
inline bool is_letter_or_digit(char32_t c) { return is_letter(c) || is_digit(c); }

// `s` with every occurrence of `from` (not empty) replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// The lines of `s`, split at "\r\n", "\r" and "\n" (an empty text is one
// empty line).
std::vector<std::string> split_any_break(std::string_view s);

// True when every character is Markdown whitespace (the empty text too).
bool is_blank(std::string_view text);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);
// ASCII-only lower-casing.
std::string ascii_lower(std::string_view text);
// Unicode normalisation form C.
std::string nfc(std::string_view text);

// Each byte one character: windows-1252, with the five unassigned bytes of
// 0x80..0x9F kept as the C1 controls of the same number. Never fails.
std::string decode_windows_1252(std::string_view bytes);

// A whole decimal number with an optional sign, as list starts are written.
std::optional<std::int64_t> signed_decimal(std::string_view s);

}  // namespace plumwick::io
