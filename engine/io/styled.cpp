/*
 * Builds and cuts styled text while keeping its four sequences equally long, the rule on which
 * reading them by a common index rests. Lengths or ranges that would break it panic, and link and
 * embed records are shared, not copied.
 */
#include "engine/io/styled.h"

#include "common/panic.h"

namespace plumwick::io::inline_md {

StyledText StyledText::from_chars(Chars chars, std::vector<uint8_t> marks) {
  if (chars.size() != marks.size()) panic("StyledText::from_chars: lengths differ");
  StyledText t;
  // Sized before `chars` is moved from; every entry starts as a null record.
  t.links.resize(chars.size());
  t.embeds.resize(chars.size());
  t.chars = std::move(chars);
  t.marks = std::move(marks);
  return t;
}

StyledText StyledText::with_marks(const StyledText& text, std::vector<uint8_t> marks) {
  if (text.size() != marks.size()) panic("StyledText::with_marks: lengths differ");
  StyledText t = text;
  t.marks = std::move(marks);
  return t;
}

StyledText StyledText::slice(const StyledText& t, size_t a, size_t b) {
  // Together the two tests also bound a by the size; a == b gives an empty text.
  if (a > b || b > t.size()) panic("StyledText::slice: range out of bounds");
  StyledText out;
  out.chars = Chars(t.chars.begin() + static_cast<ptrdiff_t>(a), t.chars.begin() + static_cast<ptrdiff_t>(b));
  out.marks.assign(t.marks.begin() + static_cast<ptrdiff_t>(a), t.marks.begin() + static_cast<ptrdiff_t>(b));
  out.links.assign(t.links.begin() + static_cast<ptrdiff_t>(a), t.links.begin() + static_cast<ptrdiff_t>(b));
  out.embeds.assign(t.embeds.begin() + static_cast<ptrdiff_t>(a), t.embeds.begin() + static_cast<ptrdiff_t>(b));
  return out;
}

void StyledText::push(char32_t c, uint8_t mark, LinkRef link, EmbedRef embed) {
  chars.push_back(c);
  marks.push_back(mark);
  links.push_back(std::move(link));
  embeds.push_back(std::move(embed));
}

}  // namespace plumwick::io::inline_md
