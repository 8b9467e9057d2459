// Line-start escaping for the Markdown writer.
#include "engine/io/blocks.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::blocks {

namespace {
// Matches an optional single line ending followed by the end of the text, so a bare marker such as
// "12." or "#" is escaped even when no blank follows it.
#define PW_EOL R"((?:\r\n|[\n\r\x{85}\x{2028}\x{2029}])?\z)"
}  // namespace

std::string escape_line_start(std::string_view text) {
  if (text.empty()) return {};
  std::string_view g[3];
  if (match_prefix(PW_RE(R"(^([0-9]{1,9})([.)])(?:[ \t]|)" PW_EOL ")"), text, g, 3)) {
    // The backslash goes before the delimiter, because Markdown does not treat a backslash before
    // a digit as an escape: "1. a" becomes "1\. a".
    return std::string(g[1]) + "\\" + std::string(text.substr(g[1].size()));
  }
  if (match_prefix(PW_RE(R"(^#{1,6}(?:[ \t]|)" PW_EOL ")"), text) ||
      match_prefix(PW_RE(R"(^[-+](?:[ \t]|)" PW_EOL ")"), text) || text.starts_with('>') ||
      match_prefix(PW_RE(R"(^(?:[-=]{3,}|_{3,})[ \t]*\z)"), text)) {
    return "\\" + std::string(text);
  }
  return std::string(text);
}

std::string escape_block_text(std::string_view text) {
  std::string_view g[3];
  if (search_from(PW_RE(R"((^|[ \t])(#+)[ \t]*)" PW_EOL), text, 0, g, 3)) {
    // The group is a view into text, so the pointer difference is a byte offset: for "a ##" it is
    // 2, giving "a \##".
    size_t at = static_cast<size_t>(g[2].data() - text.data());
    return std::string(text.substr(0, at)) + "\\" + std::string(text.substr(at));
  }
  return std::string(text);
}

std::string write_line(const Line& line, std::string_view text) {
  std::string t = escape_line_start(text);
  // Runs after the line-start step. A heading text "#" is already "\#" by then, and its "#" no
  // longer follows a blank or the start, so it gets no second backslash.
  if (line.kind == LineKind::heading) t = escape_block_text(t);
  std::string sep;
  if (line.kind != LineKind::paragraph && !t.empty() && !line.marker.empty()) {
    auto last = utf8_to_chars(line.marker).back();
    if (!is_md_whitespace(last)) sep = " ";
  }
  return line.marker + sep + t;
}

}  // namespace plumwick::io::blocks
