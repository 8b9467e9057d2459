/*
 * Plain ASCII is lowercased byte by byte; a text with any byte of 0x80 or more takes the ICU path
 * instead.
 */
#include "engine/db/fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace plumwick::db::values {

std::string fold(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::UnicodeString src =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = src;
  // When ICU has no normalizer or fails, the undecomposed text goes on, so a precomposed "é" keeps
  // its accent.
  if (U_SUCCESS(status)) {
    decomposed = nfkd->normalize(src, status);
    if (U_FAILURE(status)) decomposed = src;
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    // "É" decomposes to "E" and U+0301; only the "E" is kept.
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
  }
  // The root locale keeps "I" becoming "i", as in the ASCII branch, whatever the machine's
  // language.
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

}  // namespace plumwick::db::values
