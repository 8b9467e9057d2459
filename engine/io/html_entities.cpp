/*
 * Decodes character references in a single left-to-right scan. For each "&", one helper finds
 * where a reference would end and another turns its body into text; the stretches between are
 * copied through unchanged. A reference that is well formed but has no known meaning is copied as
 * written. Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
 */
#include "engine/io/html_entities.h"

#include <cstdint>
#include <optional>

#include "engine/io/text.h"

namespace plumwick::io::html {

namespace {

struct Named {
  std::string_view name;
  std::string_view text;
};

// Names match exactly, case included: "aelig" and "AElig" are separate entries, and "&AMP;" stays
// as written. An empty text makes the reference vanish, as "shy" does.
constexpr Named kNamed[] = {
    {"amp", "&"},          {"lt", "<"},           {"gt", ">"},           {"quot", "\""},
    {"apos", "'"},         {"nbsp", "\u00A0"},    {"mdash", "\u2014"},   {"ndash", "\u2013"},
    {"hellip", "\u2026"},  {"laquo", "\u00AB"},   {"raquo", "\u00BB"},   {"lsquo", "\u2018"},
    {"rsquo", "\u2019"},   {"ldquo", "\u201C"},   {"rdquo", "\u201D"},   {"sbquo", "\u201A"},
    {"bdquo", "\u201E"},   {"bull", "\u2022"},    {"middot", "\u00B7"},  {"times", "\u00D7"},
    {"divide", "\u00F7"},  {"copy", "\u00A9"},    {"reg", "\u00AE"},     {"trade", "\u2122"},
    {"euro", "\u20AC"},    {"pound", "\u00A3"},   {"yen", "\u00A5"},     {"cent", "\u00A2"},
    {"sect", "\u00A7"},    {"para", "\u00B6"},    {"deg", "\u00B0"},     {"plusmn", "\u00B1"},
    {"iexcl", "\u00A1"},   {"iquest", "\u00BF"},  {"ordf", "\u00AA"},    {"ordm", "\u00BA"},
    {"szlig", "\u00DF"},   {"aelig", "\u00E6"},   {"AElig", "\u00C6"},   {"oslash", "\u00F8"},
    {"Oslash", "\u00D8"},  {"eth", "\u00F0"},     {"thorn", "\u00FE"},   {"shy", ""},
    {"zwnj", "\u200C"},    {"zwj", "\u200D"},     {"ensp", " "},         {"emsp", " "},
    {"thinsp", " "},       {"larr", "\u2190"},    {"rarr", "\u2192"},    {"uarr", "\u2191"},
    {"darr", "\u2193"},    {"hearts", "\u2665"},  {"check", "\u2713"},   {"frac12", "\u00BD"},
    {"frac14", "\u00BC"},  {"frac34", "\u00BE"},  {"sup2", "\u00B2"},    {"sup3", "\u00B3"},
    {"micro", "\u00B5"},
};
static_assert(sizeof(kNamed) / sizeof(kNamed[0]) == 61);

struct Accent {
  std::string_view name;
  char32_t mark;
};
// These are combining marks, which take effect on the character before them, so each is appended
// after its base letter.
constexpr Accent kAccents[] = {{"acute", 0x0301}, {"grave", 0x0300}, {"circ", 0x0302}, {"uml", 0x0308},
                               {"tilde", 0x0303}, {"cedil", 0x0327}, {"ring", 0x030A}, {"caron", 0x030C}};

// The digits as a signed 32-bit number, or nothing when it does not fit.
std::optional<int32_t> parse_number(std::string_view digits, int base) {
  int64_t v = 0;
  for (char c : digits) {
    // Setting bit 0x20 folds upper-case hex letters to lower case: "F" becomes "f", giving 15. The
    // digits must already be checked against the base.
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
    // Checked after each digit, so the 64-bit value cannot overflow however long the digits run.
    if (v > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

// The body must not be empty, since its first byte is read at once; entity_end ensures this.
std::optional<std::string> replacement(std::string_view body) {
  if (body[0] == '#') {
    std::optional<int32_t> v = (body.size() > 1 && (body[1] == 'x' || body[1] == 'X'))
                                   ? parse_number(body.substr(2), 16)
                                   : parse_number(body.substr(1), 10);
    if (!v) return std::nullopt;
    char32_t c = static_cast<char32_t>(*v);
    // Zero, surrogates and values past the last code point become U+FFFD. So "&#1114112;" gives
    // U+FFFD, while "&#2147483648;" does not fit 32 bits and stays as written.
    if (*v == 0 || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) c = 0xFFFD;
    std::string out;
    utf::append(out, c);
    return out;
  }
  for (const auto& n : kNamed)
    if (n.name == body) return std::string(n.text);
  if (body.size() >= 3) {
    for (const auto& a : kAccents) {
      // For "eacute" the rest, "acute", matches, so "e" and U+0301 are composed into U+00E9.
      if (body.substr(1) == a.name) {
        std::string composed(1, body[0]);
        utf::append(composed, a.mark);
        return nfc(composed);
      }
    }
  }
  return std::nullopt;
}

// The end of the character reference starting at the "&" at `amp`: "&#"
// and decimal digits, "&#x" and hex digits, or "&" and a letter followed by
// letters and digits, each with an optional ";". 0 when none starts there.
size_t entity_end(std::string_view text, size_t amp) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const size_t n = text.size();
  size_t k = amp + 1;
  if (k < n && text[k] == '#') {
    ++k;
    if (k < n && digit(text[k])) {
      while (k < n && digit(text[k])) ++k;
    } else if (k + 1 < n && (text[k] == 'x' || text[k] == 'X') && hex(text[k + 1])) {
      k += 2;
      while (k < n && hex(text[k])) ++k;
    } else {
      return 0;
    }
  } else if (k < n && letter(text[k])) {
    while (k < n && (letter(text[k]) || digit(text[k]))) ++k;
  } else {
    return 0;
  }
  // The ";" is optional, but a name takes in all letters and digits after it: "&copy2024" is
  // looked up as "copy2024" and stays as written.
  if (k < n && text[k] == ';') ++k;
  return k;
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  decode_entities(text, out);
  return out;
}

void decode_entities(std::string_view text, std::string& out) {
  // Cleared before `text` is read, so `text` must not be a view into `out`.
  out.clear();
  if (text.find('&') == std::string_view::npos) {
    out.assign(text);
    return;
  }
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    if (amp < pos) continue;
    const size_t end = entity_end(text, amp);
    // `pos` stays put here, so this "&" is copied along with the next stretch of plain text.
    if (end == 0) continue;
    // The name or number without "&" and ";".
    const size_t body_end = text[end - 1] == ';' ? end - 1 : end;
    // In "a&lt;b", `amp` is 1 and `end` is 5: "a" is copied, "lt" is looked up, and copying
    // resumes at "b".
    out.append(text.substr(pos, amp - pos));
    if (auto r = replacement(text.substr(amp + 1, body_end - amp - 1))) out += *r;
    else out.append(text.substr(amp, end - amp));
    pos = end;
  }
  out.append(text.substr(pos));
}

}  // namespace plumwick::io::html
