// Small text steps that the Markdown writer and the HTML and note-markup
// converter share: quoted lines, to-do lines from the check-box
// placeholders of converted note markup, and Markdown table rows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/sequence/rich_text.h"

namespace plumwick::io::md {

// A page's title or a user's display name by id; none when unknown.
using NameLookup = std::function<std::optional<std::string>(const std::string& id)>;

// The check-box placeholder of converted note markup: U+0001, then a space
// (not ticked) or "x" (ticked).
inline constexpr char kCheckboxMark = '\x01';

// The text of a run list as people read it: texts as they are, an
// equation as its source, a page mention as the page's title, a user
// mention as "@" and the name, a date as its start (and " " and its time);
// nothing for what the lookups do not know or any other object.
std::string inline_plain_text(const RichText& runs, const NameLookup& titles, const NameLookup& users);
// Each line written as escaped inline Markdown after `prefix` and "> ",
// without trailing blanks; an empty line gives `prefix` and ">".
std::vector<std::string> quote_lines(const std::vector<std::string>& lines, std::string_view prefix);
// A line whose first non-blank characters are a check-box placeholder
// becomes "- [ ] " or "- [x] " and the rest without its leading blanks;
// every other line stays as it is.
std::vector<std::string> checkbox_placeholder_lines(std::vector<std::string> lines);

}  // namespace plumwick::io::md

namespace plumwick::io::html {

// Appends "| ", the cells joined by " | ", then " |" and a line feed.
void write_table_row(std::string& out, const std::vector<std::string>& cells);
// Appends the lines after the first `skip`, each after a line feed and,
// unless it is empty, `prefix` (so no line ends in blanks).
void indent_lines(const std::vector<std::string>& lines, std::size_t skip, std::string_view prefix, std::string& out);

}  // namespace plumwick::io::html
