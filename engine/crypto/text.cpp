/*
 * Normalises keys, codes and addresses typed or pasted by people. The white space filters decode
 * UTF-8 one code point at a time and copy the kept ones; the hex and lower-case helpers work on
 * single bytes and touch ASCII only.
 */
#include "engine/crypto/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {

// Code point starting at byte i (advancing i); invalid bytes read as
// U+FFFD one at a time, which is not white space.
UChar32 next_cp(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  // U8_NEXT reports an ill-formed sequence as a negative value.
  return c < 0 ? 0xFFFD : c;
}

// Copies the original bytes of each kept character, so invalid input passes through unchanged and
// is not rewritten as U+FFFD.
template <class Keep>
std::string filter(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    UChar32 c = next_cp(s, i);
    if (keep(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

bool is_ws(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

std::string remove_white_space(std::string_view s) {
  return filter(s, [](UChar32 c) { return !is_ws(c); });
}

std::string remove_white_space_and_dashes(std::string_view s) {
  return filter(s, [](UChar32 c) { return !is_ws(c) && c != '-' && c != 0x2013 && c != 0x2014; });
}

// Other characters are dropped without an error: "AB:0g" gives "ab0". Callers must check the
// length themselves.
std::string hex_digits_lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string normalize_server_url(std::string_view s) {
  // Trimming comes first, since a space after the last "/" would hide it: "host// " gives "host".
  std::string_view t = utf::trim_white_space(s);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace plumwick::crypto
