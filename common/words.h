// Reading text a machine word (eight bytes) at a time, where a call to
// memcmp or a byte loop costs more than the short texts it looks at.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace plumwick::words {

// The high bit of each byte: set in a word when one of its bytes is not ASCII.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at `p`, as they lie in memory.
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Whether the `n` bytes at `a` and at `b` are equal, for `n` of at least 8:
// a word at a time, the last word overlapping the one before it.
inline bool equal_long(const char* a, const char* b, std::size_t n) {
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i + 8 < n; i += 8) diff |= load8(a + i) ^ load8(b + i);
  return (diff | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
}

// Whether one of the eight bytes of `w` is a control character, a quotation
// mark, a backslash or not ASCII: a byte that a JSON string cannot hold as
// it is. (x - 1) & ~x sets a byte's high bit when the byte is zero (and x - n
// when it is below n, for n up to 0x80); the test never misses such a byte,
// and the borrow may flag a byte after it, which only costs a closer look.
inline bool needs_json_look(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t found = w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
  return (found & kHighBits) != 0;
}

// How many bytes of `text` from `i` on, at most `max`, are ASCII.
inline std::size_t ascii_run(std::string_view text, std::size_t i, std::size_t max) {
  const std::size_t end = i + std::min(max, text.size() - i);
  std::size_t j = i;
  while (j + 8 <= end && (load8(text.data() + j) & kHighBits) == 0) j += 8;
  while (j < end && static_cast<unsigned char>(text[j]) < 0x80) ++j;
  return j - i;
}

}  // namespace plumwick::words
