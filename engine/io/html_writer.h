// HTML and the note markup of XML note exports written as Markdown, and from
// there as blocks.
//
// The element tree of the HTML reader is walked into Markdown chunks (block
// chunks are separated by a blank line, inline chunks by a line break);
// inline content carries its marks from tags and inline styles; lists and
// tables become Markdown lists and pipe tables. Text never turns into
// Markdown syntax by accident: it is escaped, and so are line starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "engine/io/html_blocks.h"
#include "engine/io/html_reader.h"

namespace plumwick::io::html {

struct MediaRef {
  std::string id;
  std::string name;
  bool is_image = false;
};

// Maps a lower-cased media hash to an attachment.
using MediaResolver = std::function<std::optional<MediaRef>(std::string_view hash)>;

struct HtmlConverter {
  std::vector<std::string> media_hashes;
  HtmlArena nodes;
  MediaResolver resolver = [](std::string_view) { return std::optional<MediaRef>(); };
  std::size_t depth = 0;  // elements being written at this moment
};

struct MdChunk {
  std::string text;
  bool is_block = false;
};

// Elements nested deeper than this are written as their plain text.
inline constexpr std::size_t kMaxHtmlDepth = 48;

std::string html_to_markdown(HtmlConverter& conv, std::string_view html);

std::vector<MdChunk> write_element(HtmlConverter& conv, HtmlChildren children);
void flush_inline(HtmlConverter& conv, std::vector<HtmlChild>& run, std::vector<MdChunk>& chunks);
std::string join_chunks(const std::vector<MdChunk>& chunks);
// The text without spaces and tabs before its line breaks and with at most
// one empty line in a row, as the Markdown form is tidied.
std::string tidy_breaks(std::string_view text);
bool is_code_block(const HtmlNode& node);
// Elements that start blocks of their own; every other element is inline.
bool is_block_name(std::string_view name);
// The plain text below an element, gathered without recursion.
std::string descendant_text(const HtmlArena& arena, std::size_t node);

// The marks an element's inline style adds to those its name gives.
struct StyleMarks {
  bool bold = false, italic = false, strike = false, underline = false;
};
StyleMarks style_marks(const HtmlNode& node);
std::string escape_line_start(std::string_view line);

std::string write_inline_style(HtmlConverter& conv, const HtmlChild& child);
// The children written one after another by the inline-style writer.
std::string concat_children(HtmlConverter& conv, HtmlChildren children);
std::string write_children_inline(HtmlConverter& conv, std::size_t node);
std::string inline_text(HtmlConverter& conv, HtmlChildren children);
std::string escape_text(std::string_view text);
std::string wrap_mark(std::string_view text, std::string_view open, std::string_view close);
std::string code_text(HtmlConverter& conv, const HtmlChild& child);

std::optional<MdChunk> write_list(HtmlConverter& conv, std::size_t list);
void collect_table_rows(HtmlConverter& conv, std::size_t element, std::vector<std::vector<std::string>>& rows);
std::vector<std::size_t> cell_nodes(const HtmlArena& arena, std::size_t row);

}  // namespace plumwick::io::html
