// Small text steps that the Markdown writer and the HTML and note-markup
// converter share: quoted lines, to-do lines from the check-box
// placeholders of converted note markup, and Markdown table rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumwick::io::md {

// The check-box placeholder of converted note markup: U+0001, then a space
// (not ticked) or "x" (ticked).
inline constexpr char kCheckboxMark = '\x01';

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

}  // namespace plumwick::io::html
