// Sticky notes as plain text lines: a page's blocks rendered one line per
// block (to-dos as "- [ ] " / "- [x] ", nested blocks indented by two spaces),
// inline marks written Markdown-style, and the run builder of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page_meta.h"
#include "crdt/rich_text.h"

namespace plumwick::sticky {

// Appends the lines of block `id` of `view`, nested `depth` levels deep.
void block_lines(const PageMeta& view, const std::string& id, std::size_t depth, std::vector<std::string>& lines);

// The text with "**", "*", "~~" and "<u>"…"</u>" for bold, italic, strike and
// underline; embeds and U+FFFC dropped, line feeds written as spaces.
std::string inline_text(const RichText& text);

// Mark flags of the sticky reader: one byte each (lowest bit counts), bold,
// italic, underline, strike in bytes 0 to 3.
using MarkFlags = std::uint32_t;

// Appends `buffer` as one text run with the marks its flags name and empties
// it; an empty buffer appends nothing.
void push_marked_text(std::string& buffer, MarkFlags flags, RichText& runs);

}  // namespace plumwick::sticky
