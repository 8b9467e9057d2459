#include "engine/store/text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "common/words.h"
#include "crdt/json/json.h"

namespace plumwick::store {

namespace {

// Decodes the character starting at byte `i`; -1 for an invalid sequence.
UChar32 decode_at(std::string_view s, std::size_t i, std::size_t* next) {
  auto len = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, len, c);
  *next = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

int compare_utf16(std::string_view a, std::string_view b) {
  auto c = json::compare_text(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view prefix_chars(std::string_view text, std::size_t n) {
  // A run of ASCII, one character a byte, is taken whole.
  std::size_t i = words::ascii_run(text, 0, n);
  n -= i;
  while (n > 0 && i < text.size()) {
    std::size_t next;
    decode_at(text, i, &next);
    i = next;
    --n;
  }
  return text.substr(0, i);
}

}  // namespace plumwick::store
