// The start and end conditions of HTML blocks.
#include <array>

#include "engine/io/blocks.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::blocks {

namespace {

// Decides whether a line opens an HTML block and, if so, gives the index of the block's last line.
// Tests run from the most specific opening to the least, and the first that fits picks the end
// rule: a closing marker, a closing tag, or the line before a blank one. Unclosed blocks run to
// the last line.
constexpr std::array<std::string_view, 62> kBlockTags = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center",
    "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset",
    "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5",
    "h6", "head", "header", "hr", "html", "iframe", "legend", "li", "link", "main", "menu",
    "menuitem", "nav", "noframes", "ol", "optgroup", "option", "p", "param", "search", "section",
    "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr", "track", "ul"};

bool is_block_tag(std::string_view name) {
  for (auto t : kBlockTags)
    if (t == name) return true;
  return false;
}

// The search includes the opening line, so a comment closed where it opens is a block of one line.
// Lines are lower-cased first, so a marker with capitals would never match.
std::optional<size_t> first_containing(const LineReader& get_line, size_t count, size_t start,
                                       std::string_view marker) {
  for (size_t k = start; k < count; ++k)
    if (ascii_lower(get_line(k)).find(marker) != std::string::npos) return k;
  return count - 1;
}

// With `start` 4 and the next blank line at 7 the result is 6: the blank line stays outside the
// block.
size_t blank_line_rule(const LineReader& get_line, size_t count, size_t start) {
  if (start + 1 >= count) return start;
  for (size_t k = start + 1; k < count; ++k)
    if (is_blank(get_line(k))) return k - 1;
  return count - 1;
}

}  // namespace

std::optional<size_t> html_block_condition(const LineReader& get_line, size_t line_count, size_t start,
                                           bool prev_blank) {
  const std::string line = get_line(start);
  std::string_view t = trim_start(line);
  size_t trimmed = utf8_to_chars(std::string_view(line).substr(0, line.size() - t.size())).size();
  if (trimmed > 3 || t.empty() || t[0] != '<') return std::nullopt;

  if (t.starts_with("<!--")) return first_containing(get_line, line_count, start, "-->");
  if (t.starts_with("<?")) return first_containing(get_line, line_count, start, "?>");
  if (t.starts_with("<![CDATA[")) return first_containing(get_line, line_count, start, "]]>");
  if (match_prefix(PW_RE("^<![A-Za-z]"), t)) return first_containing(get_line, line_count, start, ">");

  std::string_view g[3];
  if (!match_prefix(PW_RE("^ {0,3}<(/?)([a-zA-Z][a-zA-Z0-9-]*)"), line, g, 3)) return std::nullopt;
  // `g[0]` includes the indentation, so its size indexes `line`, not `t`: "  </div>" gives 7, the
  // place of '>'.
  size_t after = g[0].size();
  if (after < line.size()) {
    char c = line[after];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '/' ||
          c == '>'))
      return std::nullopt;
  }
  const bool closing = !g[1].empty();
  const std::string name = ascii_lower(g[2]);
  // A closing tag such as "</pre>" skips this rule and can only open a block as a complete tag
  // below.
  if (!closing && (name == "pre" || name == "script" || name == "style" || name == "textarea")) {
    const RE2& end = PW_RE("(?i)</(script|pre|style|textarea)>");
    for (size_t k = start; k < line_count; ++k)
      if (RE2::PartialMatch(get_line(k), end)) return k;
    return line_count - 1;
  }
  if (is_block_tag(name)) return blank_line_rule(get_line, line_count, start);
  const RE2& complete = PW_RE(
      R"x(^ {0,3}(?:<[a-zA-Z][a-zA-Z0-9-]*(?:[\t\n\x0B\x0C\r ]+[a-zA-Z_:][a-zA-Z0-9_.:-]*(?:[\t\n\x0B\x0C\r ]*=[\t\n\x0B\x0C\r ]*(?:"[^"]*"|'[^']*'|[^\t\n\x0B\x0C\r "'=<>`]+))?)*[\t\n\x0B\x0C\r ]*/?>|</[a-zA-Z][a-zA-Z0-9-]*[\t\n\x0B\x0C\r ]*>)[ \t]*\z)x");
  // Needs a blank line before it, unlike the rules above, so a lone inline tag doesn't break into
  // a paragraph.
  if (prev_blank && match_full(complete, line)) return blank_line_rule(get_line, line_count, start);
  return std::nullopt;
}

}  // namespace plumwick::io::blocks
