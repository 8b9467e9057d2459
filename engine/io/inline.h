// Inline Markdown of the application's dialect: the parser that turns one
// inline text into a `StyledText` (with the `lossy` flag for what the styled
// form cannot carry), the link scanner, the code-span builder and the
// self-checking writer that turns a `StyledText` back into Markdown.
//
// The parser is linear on any input: bracket matches and backtick closers are
// indexed once per text, emphasis matching keeps per-class search floors, and
// link labels nest at most `kMaxLinkNesting` deep (deeper labels stay literal
// text and mark the parse lossy).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/io/styled.h"

namespace plumwick::io::inline_md {

inline constexpr int kMaxLinkNesting = 8;
// Deepest parenthesis nesting inside a bare link destination.
inline constexpr int kMaxDestinationParens = 32;

struct InlineParse {
  StyledText text;
  bool lossy = false;
};

InlineParse parse_inline(std::string_view text, bool link_refs);

// A bracketed link found by `scan_link`.
struct LinkParts {
  std::string label;  // as written
  std::string dest;   // escapes removed
  std::optional<std::string> title;
  size_t label_start = 0, label_end = 0;
  size_t end = 0;  // index after ")"
};

// Scans a link at the "[" at index `i`; nothing of it may reach `range_end`.
std::optional<LinkParts> scan_link(const Chars& chars, size_t i, size_t range_end);
// Index of the "]" matching the "[" at `i`, before `range_end`.
std::optional<size_t> find_closing_bracket(const Chars& chars, size_t i, size_t range_end);
// Drops each backslash that stands before ASCII punctuation.
std::string unescape_punctuation(std::string_view text);
std::string chars_to_string(const Chars& chars, size_t start, size_t end);

// A Markdown code span of `text`.
std::string write_code_span(std::string_view text);

// Writing. `write_inline` verifies its output by parsing it back and falls
// back step by step (other italic delimiter, marks moved off punctuation,
// marks dropped kind by kind, plain text) until it reads back.
std::string write_inline(const StyledText& text, bool escape_dollars);
std::string write_runs(const StyledText& text, char32_t italic, bool escape_dollars);
void write_mark_delimiters(const StyledText& text, const std::vector<uint8_t>& marks, size_t start,
                           size_t end, std::string& out, char32_t italic, bool escape,
                           bool escape_dollars);
void write_escaped_text(const Chars& chars, size_t start, size_t end, std::string& out, bool escape,
                        bool escape_dollars);
// Whether `out` ends with a "!" that no backslash escapes: written before
// a link, it would make an image of it.
bool ends_with_unescaped_bang(std::string_view out);
std::vector<uint8_t> trim_space_marks(const Chars& chars, const std::vector<uint8_t>& marks);
StyledText trim_styled_marks(const StyledText& text);
bool styled_equal(const StyledText& a, const StyledText& b, bool ignore_space_marks);

}  // namespace plumwick::io::inline_md
