// Classification of a single Markdown line.
#include "engine/io/blocks.h"
#include "engine/io/inline.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::blocks {

namespace {

// Matches the end of the line with at most one line terminator, so a marker with nothing after it
// still counts: "#" alone is a heading, "#a" is not. A terminator matched here becomes part of
// g[0] and so of the marker.
#define PW_EOL R"((?:\r\n|[\n\r\x{85}\x{2028}\x{2029}])?\z)"

const RE2& quote_prefix_re() { return PW_RE(R"(^((?: {0,3}> ?)+))"); }
const RE2& atx_re() { return PW_RE(R"(^(#{1,6})(?:[ \t]+|)" PW_EOL ")"); }
// Group 1 is the bullet, or groups 2 and 3 are the digits and their delimiter; the caller tells
// them apart by whether group 2 is empty.
const RE2& list_re() { return PW_RE(R"(^(?:([-+*])|([0-9]{1,9})([.)]))(?:([ \t]+)|)" PW_EOL ")"); }
const RE2& task_re() { return PW_RE(R"(^\[([ xX])\](?:[ \t]+|)" PW_EOL ")"); }

// Needs three or more of one character, with only spaces and tabs between: "- - -" is a rule,
// "-*-" and "--" are not.
bool is_rule(std::string_view line) {
  size_t k = 0;
  while (k < line.size() && line[k] == ' ') ++k;
  if (k > 3 || k >= line.size()) return false;
  char c = line[k];
  if (c != '*' && c != '-' && c != '_') return false;
  int count = 1;
  for (size_t j = k + 1; j < line.size(); ++j) {
    if (line[j] == c) ++count;
    else if (line[j] != ' ' && line[j] != '\t') return false;
  }
  return count >= 3;
}

}  // namespace

// The tests run from most to least specific. Rules come first because "- - -" would also match as
// a list item. In each Line returned, marker followed by content gives back the input line.
MdBlock classify_paragraph(std::string_view line, bool prev_blank, const MdBlock* prev) {
  if (is_rule(line)) return Rule{std::string(line)};

  Line out;
  out.line = std::string(line);
  std::string_view rest = line;
  std::string_view g[5];
  const size_t first = line.find_first_not_of(' ');
  if (first != std::string_view::npos && line[first] == '>' && match_prefix(quote_prefix_re(), line, g, 2)) {
    out.quote = std::string(g[1]);
    rest = line.substr(g[0].size());
  }
  size_t ind = 0;
  int width = 0;
  while (ind < rest.size() && (rest[ind] == ' ' || rest[ind] == '\t')) {
    // A tab adds four columns wherever it stands, so a space and a tab make five.
    width += rest[ind] == '\t' ? 4 : 1;
    ++ind;
  }
  out.indent = std::string(rest.substr(0, ind));
  std::string_view body = rest.substr(ind);
  const std::string lead = out.quote + out.indent;

  const Line* prev_line = prev ? std::get_if<Line>(prev) : nullptr;
  const bool prev_item = prev_line && (prev_line->kind == LineKind::bullet || prev_line->kind == LineKind::ordered ||
                                       prev_line->kind == LineKind::task);
  const bool prev_indented = prev_line && !prev_line->indent.empty();

  // The zero byte stands for an empty body, so the first-character tests below fail without
  // reading past its end.
  const char b0 = body.empty() ? '\0' : body[0];
  if (width <= 3 && b0 == '#' && match_prefix(atx_re(), body, g, 2)) {
    out.kind = LineKind::heading;
    out.level = static_cast<uint32_t>(g[1].size());
    out.marker = lead + std::string(g[0]);
    out.content = std::string(body.substr(g[0].size()));
    return out;
  }
  // Unlike headings, list items have no width limit, so deeply nested ones are still recognised.
  if ((b0 == '-' || b0 == '+' || b0 == '*' || (b0 >= '0' && b0 <= '9')) && match_prefix(list_re(), body, g, 5)) {
    std::string marker = lead + std::string(g[0]);
    std::string_view after = body.substr(g[0].size());
    if (!g[2].empty()) {
      int64_t v = 0;
      // The pattern allows at most nine digits, so the sum cannot overflow. "007." gives 7, and
      // the marker keeps the zeros.
      for (char c : g[2]) v = v * 10 + (c - '0');
      out.number = v;
      out.delimiter = g[3][0];
      out.kind = LineKind::ordered;
    } else {
      out.bullet = g[1][0];
      out.kind = LineKind::bullet;
    }
    std::string_view t[2];
    // A task box may follow either marker. The kind is replaced, but number or bullet stay set: "-
    // [x] a" has marker "- [x] " and content "a".
    if (after.starts_with('[') && match_prefix(task_re(), after, t, 2)) {
      out.kind = LineKind::task;
      out.checked = t[1] == "x" || t[1] == "X";
      marker += std::string(t[0]);
      after = after.substr(t[0].size());
    }
    out.marker = std::move(marker);
    out.content = std::string(after);
    return out;
  }
  // Four or more columns can mean indented code. After a blank line that holds unless the previous
  // block is a list item or an indented line, which this line may continue; without a blank line
  // it must follow another Raw.
  if (!body.empty() && width > 3 && out.quote.empty()) {
    if (prev_blank) {
      if (!prev_item && !prev_indented) return Raw{std::string(line)};
    } else if (prev && std::holds_alternative<Raw>(*prev)) {
      return Raw{std::string(line)};
    }
  }
  if (out.quote.empty() && out.indent.empty()) {
    using inline_md::InlineEmbed;
    // The one embed of a line that holds nothing else, if it has that kind.
    auto single_embed = [&](uint8_t kind) -> inline_md::EmbedRef {
      auto r = inline_md::parse_inline(body, false);
      // Surrounding text, a mark, a lossy parse or another kind of embed all give null, and the
      // line ends up as a paragraph.
      if (r.lossy || r.text.size() != 1 || r.text.marks[0] != 0 || !r.text.embeds[0] ||
          r.text.embeds[0]->kind != kind)
        return nullptr;
      return r.text.embeds[0];
    };
    if (body.size() >= 2 && body.starts_with("![")) {
      if (auto e = single_embed(InlineEmbed::kImage)) return Image{std::string(line), e->alt, e->url};
    } else if (body.starts_with('[') && body.find("](att:") != std::string_view::npos) {
      if (auto e = single_embed(InlineEmbed::kAttachment)) {
        std::string id = e->url.starts_with("att:") ? e->url.substr(4) : std::string();
        return Attachment{std::string(line), e->alt, id};
      }
    }
  }
  out.kind = LineKind::paragraph;
  out.marker = lead;
  out.content = std::string(body);
  return out;
}

}  // namespace plumwick::io::blocks
