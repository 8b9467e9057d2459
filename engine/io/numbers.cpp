/*
 * Reads numbers from text at two levels of tolerance and reduces codes to a comparable form. The
 * strict parser checks the spelling itself before it calls strtod, so the hexadecimal forms strtod
 * would accept are refused. The loose parser tries the strict one first, then cuts out the first
 * number-like stretch, settles what its separators mean and hands the rewritten text back to the
 * strict one.
 */
#include "engine/io/numbers.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::number {

namespace {

// Optional sign, digits with an optional fraction, optional exponent; the
// whole text.
bool decimal_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." fails.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

StrictNumber parse_strict(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  if (text.empty()) return {};
  std::string_view body = text;
  // One suffix letter at most is dropped: "1.5f" is read as 1.5, but "1ff" leaves "1f", which
  // fails the character test below.
  if (const char c = body.back(); c == 'd' || c == 'D' || c == 'f' || c == 'F') body.remove_suffix(1);
  if (!body.empty() && body.find_first_not_of("0123456789+-.eE") == std::string_view::npos) {
    if (!decimal_literal(body)) return {};
    // strtod needs a terminated string, which a view does not promise. A literal such as "1e999"
    // comes back as infinity with is_number set, so callers that need a finite value must test for
    // it.
    const std::string s(body);
    return {true, std::strtod(s.c_str(), nullptr)};
  }
  if (text == "NaN") return {true, std::nan("")};
  if (text == "Infinity" || text == "+Infinity") return {true, HUGE_VAL};
  if (text == "-Infinity") return {true, -HUGE_VAL};
  return {};
}

std::optional<double> parse_loose(std::string_view text) {
  const std::string_view t = trim(text);
  // Text that is already a plain literal skips the separator rules, so "1.234" stays 1.234
  // although "1,234" becomes 1234.
  if (const StrictNumber n = parse_strict(t); n.is_number && std::isfinite(n.value)) return n.value;
  std::string_view m[1];
  if (!search_from(PW_RE("[-+]?[0-9][0-9,. ']*([eE][-+]?[0-9]+)?"), t, 0, m, 1)) return std::nullopt;
  std::string s;
  for (char c : m[0]) {
    if (c != ' ' && c != '\'') s += c;
  }
  const std::size_t last_dot = s.rfind('.'), last_comma = s.rfind(',');
  auto erase = [&](char c) { std::erase(s, c); };
  auto count = [&](char c) { return std::count(s.begin(), s.end(), c); };
  if (last_dot != std::string::npos && last_comma != std::string::npos) {
    // With both separators present the later one is the decimal sign: "1,234.5" and "1.234,5" both
    // give 1234.5.
    if (last_dot > last_comma) {
      erase(',');
    } else {
      // The dots must go before the comma turns into one, or the decimal point would be erased
      // with them.
      erase('.');
      std::replace(s.begin(), s.end(), ',', '.');
    }
  } else if (last_dot != std::string::npos) {
    if (count('.') > 1) erase('.');
  } else if (last_comma != std::string::npos) {
    if (count(',') > 1) {
      // A repeated comma can only be grouping: "1,234,567" gives 1234567.
      erase(',');
    } else if (s.size() - last_comma - 1 == 3) {
      // Exactly three characters after a single comma are read as a group, so "1,234" is 1234
      // while "1,23" is 1.23.
      erase(',');
    } else {
      s[last_comma] = '.';
    }
  }
  const StrictNumber n = parse_strict(s);
  if (n.is_number && std::isfinite(n.value)) return n.value;
  return std::nullopt;
}

}  // namespace plumwick::io::number

namespace plumwick::io::pairing {

std::string normalize_code(std::string_view text) {
  std::string out;
  for (char32_t c : utf8_to_chars(text)) {
    const bool keep = (c < 0x80) ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                                 : (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                                    u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) !=
                                        U_NT_NONE);
    // Dropped characters leave no gap and letter case is kept: "1o-80b" gives "IoBOb".
    if (!keep) continue;
    if (c == '0') c = 'O';
    if (c == '1') c = 'I';
    if (c == '8') c = 'B';
    utf::append(out, c);
  }
  return out;
}

}  // namespace plumwick::io::pairing
