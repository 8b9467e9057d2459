/*
 * Brings runs to normal form in a single pass and works out lengths, element counts and plain text
 * by adding up what each run reports.
 */
#include "crdt/sequence/rich_text.h"

namespace plumwick::rich_text {

RichText normalize(RichText runs) {
  RichText out;
  out.reserve(runs.size());
  for (auto& r : runs) {
    if (!r.is_embed && r.text.empty()) continue;
    // The comparison is with the last run kept, so "a", an empty run and "b" still join into "ab"
    // when the two texts have equal marks.
    if (!r.is_embed && !out.empty() && !out.back().is_embed && out.back().marks == r.marks) {
      out.back().text += r.text;
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Utf16Offset utf16_len(const RichText& runs) {
  std::size_t n = 0;
  for (const auto& r : runs) n += r.utf16_len().value;
  return Utf16Offset(n);
}

ElemIndex element_count(const RichText& runs) {
  std::size_t n = 0;
  for (const auto& r : runs) n += r.elements().value;
  return ElemIndex(n);
}

std::string plain_text(const RichText& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (r.is_embed)
      utf::append(out, kEmbedChar);
    else
      out += r.text;
  }
  return out;
}

}  // namespace plumwick::rich_text
