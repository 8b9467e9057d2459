/*
 * Reduces text to a form in which case, accents and many spelling variants no longer matter, and
 * cuts it into words. Non-ASCII text goes through one ICU pipeline, normalized, whose order of
 * steps matters: decompose, strip marks, rejoin Hangul, lower-case, then spell out letters and
 * isolate CJK characters. ASCII text takes a shortcut that must give the same result. Indexed text
 * and queries match only if both have been through the same steps.
 */
#include "engine/repo/fts.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace plumwick::fts {

namespace {

// Conjoining jamo and the syllables they compose to.
constexpr UChar32 kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr UChar32 kLCount = 19, kVCount = 21, kTCount = 28;

// Characters that each count as a word, because these scripts are commonly written without spaces.
// Han, kana, Hangul syllables and jamo are covered.
bool own_word(UChar32 c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D);
}

// Letters that decomposition leaves whole. Only lower-case forms are listed, so this must run
// after lower-casing.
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
  // The numeric type also admits numbers that are not decimal digits, such as Roman numeral
  // characters.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString normalized(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted. If it is unavailable or fails, the
  // undecomposed text goes through the remaining steps.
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
    // Removes accents, so "é" becomes "e". It also removes the kana voicing marks, so が and か
    // become the same.
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    // Decomposition splits a Hangul syllable into its jamo; they are put
    // back together so that a syllable stays one searchable character.
    if (c >= kLBase && c < kLBase + kLCount && i < decomposed.length()) {
      const UChar32 v = decomposed.char32At(i);
      if (v >= kVBase && v < kVBase + kVCount) {
        i += U16_LENGTH(v);
        // Example: U+1112, U+1161, U+11AB have the indexes 18, 0 and 4, so the result is 0xAC00 +
        // (18 * 21 + 0) * 28 + 4 = 0xD55C, 한.
        UChar32 syllable = kSBase + ((c - kLBase) * kVCount + (v - kVBase)) * kTCount;
        if (i < decomposed.length()) {
          const UChar32 t = decomposed.char32At(i);
          // The lower bound is exclusive: kTBase itself stands for "no final consonant", and the
          // syllable is then complete as it is.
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
      // The added spaces make each character a word of its own: 東京 becomes " 東  京 ", which fold
      // reduces to "東 京".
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

// Unlike fold, this keeps punctuation and spacing. The cast to unsigned char matters where char is
// signed, since bytes from 0x80 up would otherwise be negative and pass as ASCII.
std::string normalize(std::string_view text) {
  // ASCII text only lower-cases (see `fold`).
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return to_utf8(normalized(text));
}

// Splits the text as given, without changing case or accents: "Foo-bar" gives "Foo" and "bar".
// Text without word characters gives an empty list.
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
  // Stores a word that runs to the end of the text, which no separator has closed.
  flush();
  return out;
}

std::string fold(std::string_view text) {
  // ASCII text folds the same without ICU: its decomposition is itself, it
  // has no marks, no letters spelt out and no CJK, and its words are runs of
  // letters and digits.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    out.reserve(text.size());
    bool in_word = false;
    for (char c : text) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (alnum) {
        // The space is written when the next word starts, not when one ends, so there are no
        // leading, trailing or double spaces: "Hello, World!" becomes "hello world".
        if (!in_word && !out.empty()) out.push_back(' ');
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
      in_word = alnum;
    }
    return out;
  }
  const icu::UnicodeString n = normalized(text);
  icu::UnicodeString out;
  bool in_word = false;
  for (int32_t i = 0; i < n.length();) {
    const UChar32 c = n.char32At(i);
    i += U16_LENGTH(c);
    if (word_char(c)) {
      // Same spacing rule as the ASCII branch. "Ærø 東京" gives "aero 東 京", and "½", which
      // decomposes to 1, a fraction slash and 2, gives "1 2".
      if (!in_word && !out.isEmpty()) out.append(UChar32(' '));
      out.append(c);
      in_word = true;
    } else {
      in_word = false;
    }
  }
  return to_utf8(out);
}

}  // namespace plumwick::fts
