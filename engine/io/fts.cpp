#include "engine/io/fts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace plumwick::fts {

namespace {

// Conjoining jamo and the syllables they compose to.
constexpr UChar32 kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr UChar32 kLCount = 19, kVCount = 21, kTCount = 28;

bool own_word(UChar32 c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D);
}

const char* spelt_out(UChar32 c) {
  switch (c) {
    case U'ß': return "ss";
    case U'æ': return "ae";
    case U'ð':
    case U'đ': return "d";
    case U'ø': return "o";
    case U'þ': return "th";
    case U'ı': return "i";
    case U'ł': return "l";
    case U'œ': return "oe";
    default: return nullptr;
  }
}

bool word_char(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString normalized(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) {
    decomposed = nfkd->normalize(src, status);
    if (U_FAILURE(status)) decomposed = src;
  } else {
    decomposed = src;
  }
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    // Decomposition splits a Hangul syllable into its jamo; they are put
    // back together so that a syllable stays one searchable character.
    if (c >= kLBase && c < kLBase + kLCount && i < decomposed.length()) {
      const UChar32 v = decomposed.char32At(i);
      if (v >= kVBase && v < kVBase + kVCount) {
        i += U16_LENGTH(v);
        UChar32 syllable = kSBase + ((c - kLBase) * kVCount + (v - kVBase)) * kTCount;
        if (i < decomposed.length()) {
          const UChar32 t = decomposed.char32At(i);
          if (t > kTBase && t < kTBase + kTCount) {
            i += U16_LENGTH(t);
            syllable += t - kTBase;
          }
        }
        stripped.append(syllable);
        continue;
      }
    }
    stripped.append(c);
  }
  // Full lower-casing, context-sensitive (final sigma), locale-independent.
  stripped.toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  for (int32_t i = 0; i < stripped.length();) {
    const UChar32 c = stripped.char32At(i);
    i += U16_LENGTH(c);
    if (const char* s = spelt_out(c)) {
      out.append(icu::UnicodeString(s));
    } else if (own_word(c)) {
      out.append(UChar32(' ')).append(c).append(UChar32(' '));
    } else {
      out.append(c);
    }
  }
  return out;
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string normalize(std::string_view text) {
  std::string out;
  normalize_into(out, text);
  return out;
}

namespace {

constexpr std::uint64_t kEveryByte(std::uint8_t b) { return 0x0101010101010101ULL * b; }

// Eight ASCII bytes with their capitals made small letters.
std::uint64_t lower_ascii8(std::uint64_t w) {
  const std::uint64_t past_z = w + kEveryByte(0x7F - 'Z');  // the top bit set in bytes above 'Z'
  const std::uint64_t from_a = w + kEveryByte(0x80 - 'A');  // and in bytes from 'A' on
  return w | ((from_a & ~past_z & kEveryByte(0x80)) >> 2);
}

// The top bit of each of eight ASCII bytes set where the byte is from `lo`
// to `hi`.
std::uint64_t ascii_in_range8(std::uint64_t w, std::uint8_t lo, std::uint8_t hi) {
  const std::uint64_t from_lo = w + kEveryByte(static_cast<std::uint8_t>(0x80 - lo));
  const std::uint64_t past_hi = w + kEveryByte(static_cast<std::uint8_t>(0x7F - hi));
  return from_lo & ~past_hi & kEveryByte(0x80);
}

}  // namespace

void normalize_into(std::string& out, std::string_view text) {
  // ASCII text only lower-cases (see `fold`): copied and lower-cased eight
  // bytes at a time, and then made over through ICU if a byte was not ASCII.
  const std::size_t n = text.size();
  out.resize(n);
  char* to = out.data();
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    seen |= w;
    w = lower_ascii8(w & kEveryByte(0x7F));
    std::memcpy(to + i, &w, 8);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    seen |= c;
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if ((seen & kEveryByte(0x80)) == 0) return;
  out.clear();
  normalized(text).toUTF8String(out);
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    out.push_back(to_utf8(word));
    word.remove();
  };
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (word_char(c)) {
      word.append(c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Each ASCII byte as a word of ASCII text keeps it: letters small, digits
// as they are; 0 for a byte that is no part of a word.
constexpr std::array<char, 128> kAsciiWordBytes = [] {
  std::array<char, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c - 'A' + 'a');
  return t;
}();

// The words of ASCII text appended to `out`, each after one space unless it
// is the first: its decomposition is itself, it has no marks, no letters
// spelt out and no CJK, and its words are runs of letters and digits.
// Written straight into room made ahead, without a branch per byte (word
// boundaries come too irregularly to be foretold): each step writes a
// space and the byte's word form and keeps what belongs. The words and
// their spaces are never longer than the text and one space before it;
// the step's two writes need one byte more.
void append_ascii_words(std::string& out, std::string_view text) {
  // GCC 12's string may hand the operation more room than asked for, so
  // the words go after what `out` held, not before the room's end.
  const std::size_t held = out.size();
  out.resize_and_overwrite(held + text.size() + 2, [&](char* start, std::size_t) {
    char* w = start + held;
    bool in_word = false;
    bool any = held != 0;
    const auto step = [&](char c) {
      const char k = kAsciiWordBytes[static_cast<unsigned char>(c) & 0x7F];
      const bool alnum = k != 0;
      *w = ' ';
      w += alnum & !in_word & any;
      *w = k;
      w += alnum;
      any |= alnum;
      in_word = alnum;
    };
    // Eight bytes at once where they are letters and digits with single
    // spaces between them, ending in a word and starting in one or after
    // it: their words are the bytes lower-cased, after a space when a word
    // starts them after another.
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
      if (i + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        const std::uint64_t alnum =
            ascii_in_range8(x, '0', '9') | ascii_in_range8(x | kEveryByte(0x20), 'a', 'z');
        const std::uint64_t space = ascii_in_range8(x, ' ', ' ');
        if ((alnum | space) == kEveryByte(0x80) && (space & (space << 8)) == 0 && (alnum >> 63) != 0 &&
            ((space & 0x80) == 0 || in_word)) {
          *w = ' ';
          w += !in_word & any;
          x = lower_ascii8(x);
          std::memcpy(w, &x, 8);
          w += 8;
          in_word = any = true;
          i += 8;
          continue;
        }
      }
      for (const std::size_t end = std::min(n, i + 8); i < end; ++i) step(text[i]);
    }
    return static_cast<std::size_t>(w - start);
  });
}

// The folded form of the letters U+00C0 to U+00FF (× and ÷ are no letters),
// indexed by the second byte of their UTF-8 form less 0x80: the base letter
// without its mark, lower case, with æ, ð, ø, þ and ß spelt out.
constexpr const char* kLatinLetters[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y"};

const char* latin_letter(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xC3 || i + 1 >= text.size()) return nullptr;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  return second >= 0x80 && second < 0xC0 ? kLatinLetters[second - 0x80] : nullptr;
}

// ASCII text with letters of Latin-1 among it, which fold alone (no mark or
// context can follow them in the piece); false, with nothing appended, for
// any other character.
bool append_latin_words(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      if (!latin_letter(text, i)) return false;
      ++i;
    }
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* letter = static_cast<unsigned char>(c) >= 0x80 ? latin_letter(text, i++) : nullptr;
    const bool alnum = letter || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum) {
      if (!in_word && !out.empty()) out.push_back(' ');
      if (letter)
        out += letter;
      else
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    in_word = alnum;
  }
  return true;
}

void append_unicode_words(std::string& out, std::string_view text) {
  const icu::UnicodeString n = normalized(text);
  icu::UnicodeString words;
  bool in_word = false;
  for (int32_t i = 0; i < n.length();) {
    const UChar32 c = n.char32At(i);
    i += U16_LENGTH(c);
    if (word_char(c)) {
      if (!in_word && !words.isEmpty()) words.append(UChar32(' '));
      words.append(c);
      in_word = true;
    } else {
      in_word = false;
    }
  }
  if (words.isEmpty()) return;
  if (!out.empty()) out.push_back(' ');
  words.toUTF8String(out);
}

}  // namespace

void append_folded(std::string& out, std::string_view text) {
  // ASCII white space separates words and stops every context the Unicode
  // path looks at (marks, Hangul jamo, final sigma), so the text folds piece
  // by piece: only the stretches between white space that hold a non-ASCII
  // character go through ICU.
  out.reserve(out.size() + text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    for (std::uint64_t x; j + 8 <= text.size(); j += 8) {
      std::memcpy(&x, text.data() + j, 8);
      if ((x & kEveryByte(0x80)) != 0) break;
    }
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    if (j == text.size()) {
      append_ascii_words(out, text.substr(i));
      break;
    }
    std::size_t from = j;
    while (from > i && !ascii_space(text[from - 1])) --from;
    std::size_t to = j;
    while (to < text.size() && !ascii_space(text[to])) ++to;
    append_ascii_words(out, text.substr(i, from - i));
    const std::string_view piece = text.substr(from, to - from);
    if (!append_latin_words(out, piece)) append_unicode_words(out, piece);
    i = to;
  }
}

std::string fold(std::string_view text) {
  std::string out;
  append_folded(out, text);
  return out;
}

}  // namespace plumwick::fts
