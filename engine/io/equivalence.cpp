// When two Markdown texts mean the same thing, block by block.
#include <algorithm>

#include "engine/io/blocks.h"
#include "engine/io/inline.h"
#include "engine/io/text.h"

namespace plumwick::io::blocks {

// Identical texts are equal even if parsing them would be lossy. Once they differ, a lossy parse
// on either side counts as unequal, so false can also mean that equality could not be shown.
bool inline_eq(std::string_view x, std::string_view y, bool link_refs) {
  if (x == y) return true;
  auto a = inline_md::parse_inline(x, link_refs);
  if (a.lossy) return false;
  auto b = inline_md::parse_inline(y, link_refs);
  if (b.lossy) return false;
  return inline_md::styled_equal(a.text, b.text, true);
}

// Two columns make a level and a tab is a flat four columns, whatever stands before it: a tab and
// two spaces are 6 columns, level 3. Three spaces round down to level 1, and levels stop at 8.
int indent_level(std::string_view indent) {
  int width = 0;
  for (char32_t c : utf8_to_chars(indent)) width += c == U'\t' ? 4 : 1;
  return std::min(width / 2, 8);
}

// Blocks are paired by position, so one extra block on either side makes the texts differ.
bool markdown_equivalent(std::string_view x, std::string_view y) {
  if (x == y) return true;
  MdDocument a = parse_blocks(x), b = parse_blocks(y);
  if (a.blocks.size() != b.blocks.size()) return false;
  // Link references in either text switch them on for both, so that both sides are parsed under
  // the same rule.
  bool refs = a.link_refs || b.link_refs;
  for (size_t k = 0; k < a.blocks.size(); ++k)
    if (!to_blocks::markdown_block_eq(a.blocks[k], b.blocks[k], refs)) return false;
  return true;
}

}  // namespace plumwick::io::blocks

namespace plumwick::io::to_blocks {

using namespace blocks;

namespace {

bool line_eq(const Line& a, const Line& b, bool refs) {
  if (a.kind != b.kind) return false;
  // Only the depth of quoting counts, not its spacing: "> >" equals ">>".
  if (std::count(a.quote.begin(), a.quote.end(), '>') != std::count(b.quote.begin(), b.quote.end(), '>'))
    return false;
  if (indent_level(a.indent) != indent_level(b.indent)) return false;
  switch (a.kind) {
    case LineKind::heading:
      if (a.level != b.level) return false;
      break;
    case LineKind::task:
      if (a.checked != b.checked) return false;
      // A task is compared by its number as well as by its check mark.
      [[fallthrough]];
    case LineKind::ordered:
      if (a.number != b.number) return false;
      break;
    default:
      break;
  }
  return inline_eq(a.content, b.content, refs);
}

bool cell_eq(const std::string& x, const std::string& y, bool refs) { return x == y || inline_eq(x, y, refs); }

bool table_eq(const Table& a, const Table& b, bool refs) {
  if (a.header.size() != b.header.size()) return false;
  for (size_t k = 0; k < a.header.size(); ++k)
    if (!inline_eq(a.header[k], b.header[k], refs)) return false;
  for (size_t k = 0; k < a.header.size(); ++k) {
    // `aligns` may be shorter than the header; a missing entry reads as no alignment.
    Align x = k < a.aligns.size() ? a.aligns[k] : Align::none;
    Align y = k < b.aligns.size() ? b.aligns[k] : Align::none;
    if (x != y) return false;
  }
  if (a.rows.size() != b.rows.size()) return false;
  for (size_t r = 0; r < a.rows.size(); ++r) {
    // The rows are copied so that short ones can be filled with empty cells up to the header's
    // width: under three columns, a row of two cells equals the same row with an empty third.
    // Longer rows are not cut, so extra cells count.
    auto ra = a.rows[r], rb = b.rows[r];
    if (ra.size() < a.header.size()) ra.resize(a.header.size());
    if (rb.size() < b.header.size()) rb.resize(b.header.size());
    if (ra.size() != rb.size()) return false;
    for (size_t k = 0; k < ra.size(); ++k)
      if (!cell_eq(ra[k], rb[k], refs)) return false;
  }
  return true;
}

}  // namespace

bool markdown_block_eq(const MdBlock& a, const MdBlock& b, bool link_refs) {
  // Past this test both hold the same alternative, so the std::get calls on `b` below cannot
  // throw.
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<Line>(&a)) return line_eq(*x, std::get<Line>(b), link_refs);
  if (auto* x = std::get_if<Fence>(&a)) {
    const auto& y = std::get<Fence>(b);
    // The code must match exactly, but of the closing fence only its presence counts, not how it
    // is written.
    return x->indent == y.indent && trim(x->info) == trim(y.info) && x->content == y.content &&
           x->closing.has_value() == y.closing.has_value();
  }
  if (auto* x = std::get_if<Table>(&a)) return table_eq(*x, std::get<Table>(b), link_refs);
  if (auto* x = std::get_if<Image>(&a)) {
    const auto& y = std::get<Image>(b);
    return x->alt == y.alt && x->url == y.url;
  }
  if (auto* x = std::get_if<Attachment>(&a)) {
    const auto& y = std::get<Attachment>(b);
    return x->label == y.label && x->id == y.id;
  }
  // Two rules are equal however they are written.
  if (std::holds_alternative<Rule>(a)) return true;
  return std::get<Raw>(a).text == std::get<Raw>(b).text;
}

}  // namespace plumwick::io::to_blocks
