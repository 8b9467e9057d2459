/*
 * Classifies, trims, splits and converts UTF-8 text for code that has to walk it character by
 * character. Multi-byte input goes through one decoder, utf::next_or_replacement, which moves a
 * byte index past one character, so utf8_to_chars, utf8_offsets and the whitespace scans agree on
 * where characters begin. The character classes answer ASCII by plain comparison and ask ICU about
 * the rest. Trimming returns views into the caller's buffer, which must outlive them, while the
 * conversions return new strings. No state is kept between calls.
 */
#include "engine/io/text.h"

#include <charconv>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace plumwick::io {

Chars utf8_to_chars(std::string_view text) {
  // A character takes at least one byte, so the byte count is an upper bound; `n` counts what was
  // written and the tail is cut off at the end.
  Chars out(text.size());
  size_t i = 0, n = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out[n++] = b;
      ++i;
    } else {
      out[n++] = utf::next_or_replacement(text, i);
    }
  }
  out.resize(n);
  return out;
}

// The text "aé" is three bytes and gives 0, 1, 3, so character k spans entries k to k + 1. An
// empty text gives the single entry 0.
std::vector<size_t> utf8_offsets(std::string_view text) {
  std::vector<size_t> out;
  out.reserve(text.size() + 1);
  size_t i = 0;
  while (i < text.size()) {
    out.push_back(i);
    utf::next_or_replacement(text, i);
  }
  out.push_back(text.size());
  return out;
}

std::string chars_to_utf8(const char32_t* begin, const char32_t* end) {
  std::string out;
  utf::append(out, std::span<const char32_t>(begin, end));
  return out;
}

bool is_md_whitespace(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
  if (c == 0x85) return false;
  // The separator categories bring in characters such as the no-break space U+00A0.
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_punctuation(char32_t c) {
  if (c < 0x80) return is_ascii_punctuation(c);
  if (c > 0xFFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_CURRENCY_SYMBOL:
    case U_MATH_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c > 0xFFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0xFFFF) return false;
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

namespace {

// Length in bytes of the whitespace prefix / suffix.
size_t leading_ws(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // The decoder moves the index it is given, so it works on a copy; `i` advances only once the
    // character proves to be whitespace.
    size_t j = i;
    if (!is_md_whitespace(utf::next_or_replacement(s, j))) break;
    i = j;
  }
  return i;
}

}  // namespace

bool is_blank(std::string_view text) { return leading_ws(text) == text.size(); }

// Inserted text is not searched again: "a" to "aa" turns "aba" into "aabaa". With an empty `from`
// the position would never advance and the loop would not end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> split_any_break(std::string_view s) {
  // Starting with one line means a final break leaves an empty last line: "a\r\nb\n" gives "a",
  // "b" and "".
  std::vector<std::string> out(1);
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\r') {
      if (k + 1 < s.size() && s[k + 1] == '\n') ++k;
      out.emplace_back();
    } else if (s[k] == '\n') {
      out.emplace_back();
    } else {
      out.back() += s[k];
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) { return text.substr(leading_ws(text)); }

std::string_view trim_end(std::string_view text) {
  // An ASCII byte is always a character of its own: trailing ASCII white
  // space goes at once, and an ASCII character then ending the text ends it.
  auto last = [&] { return static_cast<unsigned char>(text.back()); };
  while (!text.empty() && last() < 0x80 && is_md_whitespace(last())) text.remove_suffix(1);
  if (text.empty() || last() < 0x80) return text;
  // Walk characters forward, remembering where the last non-space one ends.
  size_t i = 0, keep = 0;
  // UTF-8 is decoded forwards here, so the end is found by a full pass. For "a" followed by
  // U+00A0, `keep` stays at 1 and the result is "a".
  while (i < text.size()) {
    char32_t c = utf::next_or_replacement(text, i);
    if (!is_md_whitespace(c)) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  // Pure ASCII skips the round trip through UTF-16.
  if (ascii) return ascii_lower(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; a Turkish locale, for one, would
  // lower "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Bytes from 0x80 up are left alone, so multi-byte sequences stay intact and the length does not
// change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  // When ICU reports a failure, here or while normalising, the caller gets its text back
  // unchanged.
  if (U_FAILURE(status)) return std::string(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString r = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  r.toUTF8String(out);
  return out;
}

namespace {
// Indexed by the byte minus 0x80: byte 0x93 reads entry 19, U+201C.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Outside 0x80..0x9F the byte value is itself the code point, so 0xE9 becomes U+00E9.
    utf::append(out, c >= 0x80 && c <= 0x9F ? static_cast<char32_t>(kWindows1252High[c - 0x80])
                                            : static_cast<char32_t>(c));
  }
  return out;
}

std::optional<std::int64_t> signed_decimal(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: `ec` catches a value that does not fit 64 bits, and `p` catches
  // trailing text, as in "12a", where parsing stops after the 2.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace plumwick::io
