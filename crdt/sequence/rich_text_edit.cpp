/*
 * Builds, joins and cuts lists of runs, keeping a running UTF-16 count to find the run for an
 * offset and passing joined or cut lists through `normalize` at the end.
 */
#include "crdt/sequence/rich_text_edit.h"

#include <algorithm>

namespace plumwick::rich_text {

namespace {

// Byte position in `text` of the first code point whose UTF-16 start is at or
// beyond `units`.
std::size_t byte_at_units(std::string_view text, std::size_t units) {
  std::size_t u = 0;
  std::size_t i = 0;
  while (i < text.size() && u < units) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // Four-byte code points take two units: for "😀a" and `units` 1, u goes to 2 and i to 4, so a
    // cut inside the pair falls after it.
    u += n == 4 ? 2 : 1;
    // A sequence cut short at the end of the text would otherwise carry i past it.
    i = std::min(text.size(), i + n);
  }
  return i;
}

}  // namespace

RichText from_text(std::string_view text) {
  RichText out;
  if (!text.empty()) out.push_back(Run::text_run(std::string(text)));
  return out;
}

RichText concat(RichText a, const RichText& b) {
  a.insert(a.end(), b.begin(), b.end());
  return normalize(std::move(a));
}

RichText slice(const RichText& runs, Utf16Offset from, Utf16Offset to) {
  RichText out;
  std::size_t n = 0;
  for (const Run& r : runs) {
    const std::size_t w = r.utf16_len().value;
    const std::size_t lo = std::max(from.value, n);
    const std::size_t hi = std::min(n + w, to.value);
    if (lo < hi) {
      if (r.is_embed) {
        out.push_back(r);
      } else {
        const std::size_t b0 = byte_at_units(r.text, lo - n);
        const std::size_t b1 = byte_at_units(r.text, hi - n);
        // With both ends in one pair, as in [1, 2) of "😀", b0 and b1 are both 4 and no empty run
        // is made.
        if (b0 < b1) out.push_back(Run::text_run(r.text.substr(b0, b1 - b0), r.marks));
      }
    }
    n += w;
    if (n >= to.value) break;
  }
  return normalize(std::move(out));
}

MarkMap marks_at(const RichText& runs, Utf16Offset offset) {
  std::size_t n = 0;
  for (const Run& r : runs) {
    n += r.utf16_len().value;
    if (n > offset.value) return r.marks;
  }
  return {};
}

}  // namespace plumwick::rich_text
