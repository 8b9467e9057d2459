// The block parser: lines to a flat list of nodes.
#include "engine/io/blocks.h"

#include <map>
#include <memory>

#include "common/panic.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::blocks {

namespace {

// Takes at most one line terminator before the end. split_lines leaves the "\r" on its lines when
// endings are mixed, and this lets an opening fence still match there while the terminator stays
// out of the info group.
#define PW_EOL R"((?:\r\n|[\n\r\x{85}\x{2028}\x{2029}])?\z)"

const RE2& fence_re() { return PW_RE("^([ \\t]*)(`{3,}|~{3,})([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)" PW_EOL); }
const RE2& quote_fence_re() { return PW_RE(R"(^((?: {0,3}> ?)+)[ \t]*(`{3,}|~{3,}))"); }
const RE2& quote_re() { return PW_RE(R"(^((?: {0,3}> ?)+))"); }
// The label must be non-empty and the destination must begin on the same line: "[a]: x" matches,
// "[a]:" alone does not.
const RE2& link_ref_re() { return PW_RE(R"(^ {0,3}\[[^\]]+\]:[ \t]*[^\t\n\x0B\x0C\r ])"); }
const RE2& table_delim_re() {
  // Also accepts a single column without a pipe, such as "---", so parse_blocks has to look for
  // pipes and compare cell counts itself before it calls the pair a table.
  return PW_RE(R"(^[ \t]*\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*\z)");
}

// Closing-fence patterns of one parse, built on first need.
class FencePatterns {
 public:
  // A closing fence repeats the opening character at least n times with only blanks around it:
  // after four backticks, a line of three does not close. The quoted form also demands the quote
  // prefix. The pattern text is the cache key, and the returned reference lives as long as this
  // object.
  const RE2& get(char c, size_t n, bool quoted) {
    std::string prefix = quoted ? "^(?: {0,3}> ?)+[ \\t]*" : "^[ \\t]*";
    std::string pattern = prefix + RE2::QuoteMeta(std::string(1, c)) + "{" + std::to_string(n) + ",}[ \\t]*\\z";
    auto& slot = cache_[pattern];
    if (!slot) slot = compile_once(pattern);
    return *slot;
  }

 private:
  std::map<std::string, std::unique_ptr<RE2>> cache_;
};

// Joins the half-open range [from, to) without a final newline. An empty range and a range of one
// empty line both give "", so only a fence's raw text tells the two apart.
std::string join(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out += lines[k];
  }
  return out;
}

}  // namespace

// The result has at least one line: an empty text gives one empty line, and a final newline gives
// an empty last line. CRLF is removed and reported only when each "\n" has a "\r" before it;
// "a\r\nb\n" is mixed and gives "a\r", "b" and "".
SplitLines split_lines(std::string_view text) {
  SplitLines out;
  bool has_crlf = text.find("\r\n") != std::string_view::npos;
  bool all_crlf = has_crlf;
  if (has_crlf) {
    for (size_t k = 0; k < text.size(); ++k)
      if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) {
        all_crlf = false;
        break;
      }
  }
  std::string normalized;
  if (all_crlf) {
    normalized.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
      // Drops just the "\r" of a pair; a lone "\r" is no line break here and stays in its line.
      if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
      normalized += text[k];
    }
    // From here the view points into `normalized`, which is declared outside this branch because
    // the loop below still reads it.
    text = normalized;
    out.crlf = true;
  }
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.lines.emplace_back(text.substr(start));
      break;
    }
    out.lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string line_at(const std::vector<std::string>& lines, size_t index) {
  if (index >= lines.size()) panic("line_at: index out of range");
  return lines[index];
}

std::vector<Align> table_alignments(const std::vector<std::string>& cells) {
  std::vector<Align> out;
  for (const auto& cell : cells) {
    std::string_view c = trim(cell);
    if (c.empty()) {
      out.push_back(Align::none);
      continue;
    }
    // A cell of one ":" is both first and last character and so counts as centred. The empty check
    // above keeps front() and back() valid.
    bool s = c.front() == ':', e = c.back() == ':';
    out.push_back(s && e ? Align::center : s ? Align::left : e ? Align::right : Align::none);
  }
  return out;
}

std::vector<std::vector<std::string>> split_table_rows(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : lines) out.push_back(to_blocks::split_table_row(l));
  return out;
}

// Tries the constructs in a fixed order: fence, quoted fence, table, HTML block, link reference,
// then single line. The first that fits takes its lines, moves `i` past them and restarts the
// loop, so each line lands in exactly one block.
MdDocument parse_blocks(std::string_view text) {
  MdDocument doc;
  SplitLines split = split_lines(text);
  doc.crlf = split.crlf;
  const std::vector<std::string>& lines = split.lines;
  const size_t n = lines.size();
  doc.blocks.reserve(n);
  // Cheap tests of the first characters spare most lines the patterns.
  auto first_after = [](std::string_view l, std::string_view skip) {
    size_t k = l.find_first_not_of(skip);
    return k == std::string_view::npos ? '\0' : l[k];
  };
  auto maybe_link_ref = [&](std::string_view l) { return first_after(l, " ") == '['; };
  // Runs over the plain lines before blocks are recognised, so a matching line sets the flag
  // wherever it stands, inside a fence too.
  for (const auto& l : lines)
    if (maybe_link_ref(l) && match_prefix(link_ref_re(), l)) {
      doc.link_refs = true;
      break;
    }
  FencePatterns closers;
  LineReader reader = [&lines](size_t k) { return line_at(lines, k); };
  // The start of the text counts as following a blank line.
  bool prev_blank = true;
  size_t i = 0;
  while (i < n) {
    const std::string& line = lines[i];
    std::string_view g[4];
    bool refused_backtick = false;
    const char lead_char = first_after(line, " \t");
    if ((lead_char == '`' || lead_char == '~') && match_full(fence_re(), line, g, 4)) {
      // A backtick fence may not have a backtick in its info, since such a line can be inline
      // code; it goes on to the tests below. Tilde fences have no such limit.
      if (g[2][0] == '`' && g[3].find('`') != std::string_view::npos) {
        refused_backtick = true;
      } else {
        const RE2& close = closers.get(g[2][0], utf8_to_chars(g[2]).size(), false);
        Fence f;
        f.indent = std::string(g[1]);
        f.fence = std::string(g[2]);
        f.info = std::string(g[3]);
        size_t j = i + 1;
        while (j < n && !match_full(close, lines[j])) ++j;
        if (j < n) {
          f.closing = lines[j];
          f.content = join(lines, i + 1, j);
          f.raw = join(lines, i, j + 1);
          i = j + 1;
        } else {
          // An unclosed fence runs to the end of the text, and `closing` stays unset.
          f.content = join(lines, i + 1, n);
          f.raw = join(lines, i, n);
          i = n;
        }
        doc.blocks.emplace_back(std::move(f));
        prev_blank = false;
        continue;
      }
    }
    (void)refused_backtick;
    if (first_after(line, " ") == '>' && match_prefix(quote_fence_re(), line, g, 3)) {
      const RE2& close = closers.get(g[2][0], utf8_to_chars(g[2]).size(), true);
      size_t end = n - 1;
      for (size_t j = i + 1; j < n; ++j) {
        if (match_full(close, lines[j])) {
          end = j;
          break;
        }
        if (!match_prefix(quote_re(), lines[j])) {
          end = j - 1;
          break;
        }
      }
      doc.blocks.emplace_back(Raw{join(lines, i, end + 1)});
      i = end + 1;
      prev_blank = false;
      continue;
    }
    if (line.find('|') != std::string::npos && i + 1 < n && lines[i + 1].find('-') != std::string::npos &&
        match_full(table_delim_re(), lines[i + 1])) {
      auto header = to_blocks::split_table_row(line);
      auto delim = to_blocks::split_table_row(lines[i + 1]);
      // One column needs a pipe in the delimiter line, otherwise "| a" above "---" would turn into
      // a table.
      if (header.size() == delim.size() && (lines[i + 1].find('|') != std::string::npos || header.size() >= 2)) {
        // The body stops at a blank line or one without a pipe. Rows keep their own cell count,
        // which may differ from the header's.
        size_t j = i + 2;
        while (j < n && !is_blank(lines[j]) && lines[j].find('|') != std::string::npos) ++j;
        Table t;
        t.raw = join(lines, i, j);
        t.header = std::move(header);
        t.aligns = table_alignments(delim);
        for (size_t k = i + 2; k < j; ++k) t.rows.push_back(to_blocks::split_table_row(lines[k]));
        doc.blocks.emplace_back(std::move(t));
        i = j;
        prev_blank = false;
        continue;
      }
    }
    // An HTML block needs "<" as the first character after the blanks.
    std::string_view lead = trim_start(line);
    if (!lead.empty() && lead[0] == '<')
      if (auto end = html_block_condition(reader, n, i, prev_blank)) {
        doc.blocks.emplace_back(Raw{join(lines, i, *end + 1)});
        i = *end + 1;
        prev_blank = false;
        continue;
      }
    if (maybe_link_ref(line) && match_prefix(link_ref_re(), line)) {
      doc.blocks.emplace_back(Raw{line});
      ++i;
      prev_blank = false;
      continue;
    }
    MdBlock node = classify_paragraph(line, prev_blank, doc.blocks.empty() ? nullptr : &doc.blocks.back());
    doc.blocks.push_back(std::move(node));
    // Updated only after classification, which needs the state of the line before.
    prev_blank = is_blank(line);
    ++i;
  }
  if (doc.blocks.empty()) doc.blocks.emplace_back(Line{});
  return doc;
}

}  // namespace plumwick::io::blocks

namespace plumwick::io::to_blocks {

// Gives at least one cell, even for an empty line. "| a | b\| c |" yields "a" and "b\| c".
std::vector<std::string> split_table_row(std::string_view line) {
  std::string_view s = trim(line);
  if (s.starts_with('|')) s.remove_prefix(1);
  // A final escaped pipe belongs to the last cell and must not be cut off.
  if (s.ends_with('|') && !s.ends_with("\\|")) s.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cur;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == '|') {
      cur += "\\|";
      ++k;
    } else if (s[k] == '|') {
      cells.emplace_back(trim(cur));
      cur.clear();
    } else {
      cur += s[k];
    }
  }
  cells.emplace_back(trim(cur));
  return cells;
}

}  // namespace plumwick::io::to_blocks
