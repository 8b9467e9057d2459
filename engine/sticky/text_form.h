// The plain text form of a sticky note, as other applications of the suite
// read and write it: the first line is the title, every further line one line
// of the body, and four inline marks are written with light delimiters
// ("**" bold, "*" italic, "~~" strike, "<u>"…"</u>" underline).
//
// Reading knows four line kinds ("- [ ] "/"- [x] " to-dos, "- " or "* "
// bulleted items, "# " headings and paragraphs); writing renders every block
// kind, nested blocks indented by two spaces, and blocks beyond the simple
// kinds through the page Markdown writer. The two directions are not exact
// inverses: writing a note's text into its page (apply.h) keeps every block
// whose lines did not change. Everything here is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/page/page_meta.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::sticky {

// ---- Reading ----

struct ParsedNote {
  std::string title;               // plain, trimmed
  std::vector<std::string> lines;  // body lines, without their line breaks
  bool operator==(const ParsedNote&) const = default;
};

// CRLF read as LF; trailing empty lines dropped. A first line that is a list
// item ("- ", "* ") is a body line and leaves the title empty; otherwise it
// is the title, without a "# " prefix, its marks and surrounding white space.
ParsedNote parse_note(std::string_view text);
// One body line as a "todo", "ul", "h3" or "p" block.
BlockRecord parse_line(std::string_view line);
// The marks of a line's text; delimiters toggle (underline: "<u>" on, "</u>"
// off), unclosed marks run to the end, nothing is escaped.
RichText parse_inline(std::string_view text);

// Mark flags of the reader: one byte each (lowest bit counts), bold, italic,
// underline, strike in bytes 0 to 3.
using MarkFlags = std::uint32_t;

// Appends `buffer` as one text run with the marks its flags name and empties
// it; an empty buffer appends nothing.
void push_marked_text(std::string& buffer, MarkFlags flags, RichText& runs);

// ---- Writing ----

// The body of a page as lines, and for each line the position (in the
// page's top-level block list) of the block that gave it. Every top-level
// block gives at least one line.
struct PageLines {
  std::vector<std::string> lines;
  std::vector<std::size_t> block;
};
PageLines page_lines(const PageMeta& view);

// The page as a note text: the title line (left out when blank in front of
// body lines), then the body lines, joined with LF, no trailing LF.
std::string note_text(const PageMeta& view);

// Appends the lines of block `id` of `view`, nested `depth` levels deep;
// blocks more than 100 levels deep are indented as those at 100.
void block_lines(const PageMeta& view, const std::string& id, std::size_t depth, std::vector<std::string>& lines);

// The text with its bold, italic, strike and underline delimiters; embeds
// and U+FFFC dropped, line feeds written as spaces.
std::string inline_text(const RichText& text);

}  // namespace plumwick::sticky
