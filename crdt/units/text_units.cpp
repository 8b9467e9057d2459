#include "crdt/units/text_units.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/words.h"

namespace plumwick::utf {

std::optional<std::size_t> first_invalid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      // Texts are mostly ASCII: a run of it is passed over sixteen bytes at
      // a time.
      const char* p = s.data() + i;
      const std::size_t left = s.size() - i;
      std::size_t k = 1;
      while (k + 16 <= left && ((words::load8(p + k) | words::load8(p + k + 8)) & words::kHighBits) == 0) k += 16;
      i += k;
      continue;
    }
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

char32_t next_or_replacement(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      i = j;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto pos = static_cast<std::int32_t>(begin);
    UChar32 c;
    U8_NEXT(p, pos, static_cast<std::int32_t>(s.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = static_cast<std::size_t>(pos);
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto pos = static_cast<std::int32_t>(end);
    UChar32 c;
    U8_PREV(p, static_cast<std::int32_t>(begin), pos, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return s.substr(begin, end - begin);
}

std::optional<std::vector<char32_t>> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (n - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = p[i + static_cast<std::size_t>(k)];
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

namespace {

// Writes `cp` as UTF-8 at `o`; gives the end of what it wrote.
char* put_utf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

}  // namespace

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) return out.push_back(static_cast<char>(cp));
  char buf[4];
  out.append(buf, put_utf8(buf, cp));
}

namespace {

// The bytes past one that `cp` takes in UTF-8.
std::size_t extra_bytes(char32_t cp) { return (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000); }

// Whether the eight values at `p` are all ASCII.
bool ascii8(const char32_t* p) {
#if defined(__SSE2__)
  const __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
  const __m128i past = _mm_and_si128(any, _mm_set1_epi32(~0x7F));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(past, _mm_setzero_si128())) == 0xFFFF;
#else
  char32_t any = 0;
  for (std::size_t k = 0; k < 8; ++k) any |= p[k];
  return any < 0x80;
#endif
}

// Writes the eight ASCII values at `p` as their bytes at `o`.
void narrow8(const char32_t* p, char* o) {
#if defined(__SSE2__)
  // Values below 0x80 pass both saturating packs unchanged.
  const __m128i halves = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(halves, halves));
#else
  for (std::size_t k = 0; k < 8; ++k) o[k] = static_cast<char>(p[k]);
#endif
}

}  // namespace

void append(std::string& out, std::span<const char32_t> cps) {
  const char32_t* in = cps.data();
  const std::size_t n = cps.size();
  // Most note text is ASCII: eight values are looked at together, and only
  // those words holding a longer form are counted value by value.
  std::size_t bytes = n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (!ascii8(in + i))
      for (std::size_t k = 0; k < 8; ++k) bytes += extra_bytes(in[i + k]);
  for (; i < n; ++i) bytes += extra_bytes(in[i]);
  const std::size_t at = out.size();
  // The size is the one asked for, not the second parameter: GCC 12's
  // library passes the grown capacity there.
  out.resize_and_overwrite(at + bytes, [&](char* p, std::size_t) {
    char* o = p + at;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
      if (ascii8(in + j)) {
        narrow8(in + j, o);
        o += 8;
      } else {
        for (std::size_t k = 0; k < 8; ++k) o = put_utf8(o, in[j + k]);
      }
    }
    for (; j < n; ++j) {
      if (in[j] < 0x80)
        *o++ = static_cast<char>(in[j]);
      else
        o = put_utf8(o, in[j]);
    }
    return at + bytes;
  });
}

void widen_bytes(const char* in, std::size_t n, char32_t* out) {
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char32_t>(static_cast<unsigned char>(in[k]));
}

std::string encode(std::span<const char32_t> cps) {
  std::string out;
  append(out, cps);
  return out;
}

std::size_t code_point_count(std::string_view s) {
  // Every byte but a continuation byte (10xxxxxx) starts a character.
  std::size_t n = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t w = words::load8(s.data() + i);
    // Without a population count instruction std::popcount is a library
    // call: an ASCII word, the usual one, needs none.
    if ((w & words::kHighBits) == 0) {
      n += 8;
      continue;
    }
    n += 8 - static_cast<std::size_t>(std::popcount(w & ~(w << 1) & words::kHighBits));
  }
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

Utf16Offset utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // four-byte form: a surrogate pair
  }
  return Utf16Offset(n);
}

}  // namespace plumwick::utf
