// Containers of Markdown to blocks: aside elements (callouts), details
// elements (toggles and toggle headings), block quotes and pipe tables.
#include <algorithm>

#include "crdt/page/blocks.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/blocks.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"
#include "engine/io/to_blocks_internal.h"

namespace plumwick::io::to_blocks {

namespace {

const RE2& open_re(bool aside) {
  return aside ? PW_RE("(?i)<aside(?:[\\t\\n\\x0B\\x0C\\r ][^>]*)?>")
               : PW_RE("(?i)<details(?:[\\t\\n\\x0B\\x0C\\r ][^>]*)?>");
}
const RE2& close_re(bool aside) {
  return aside ? PW_RE("(?i)</aside[\\t\\n\\x0B\\x0C\\r ]*>") : PW_RE("(?i)</details[\\t\\n\\x0B\\x0C\\r ]*>");
}
// The capture is lazy and its dot also matches line feeds, so a summary may span lines and ends at
// the first closing tag.
const RE2& summary_tag_re() { return PW_RE("(?is)<summary[^>]*>(.*?)</summary>"); }
const RE2& details_heading_re() {
  return PW_RE(
      "^(#{1,3})[\\t\\n\\x0B\\x0C\\r ]+([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)(?:\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}])?"
      "\\z");
}
const RE2& strong_tag_re() { return PW_RE("(?i)</?(strong|b)>"); }
const RE2& delimiter_row_re() {
  return PW_RE(R"(^[ \t]*\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*\z)");
}

// Position and length of the first match at or after `pos`.
std::optional<std::pair<size_t, size_t>> find(const RE2& re, std::string_view text, size_t pos) {
  std::string_view g[1];
  // A caller may step past the end after an empty match; such a position counts as no match.
  if (pos > text.size() || !search_from(re, text, pos, g, 1)) return std::nullopt;
  return std::make_pair(static_cast<size_t>(g[0].data() - text.data()), g[0].size());
}

size_t count_matches(const RE2& re, std::string_view text) {
  size_t count = 0, pos = 0;
  while (auto m = find(re, text, pos)) {
    ++count;
    pos = m->first + std::max<size_t>(m->second, 1);
  }
  return count;
}

std::vector<std::string> split_at_line_feeds(std::string_view text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

RichText summary_text(const ConvertContext& ctx, std::string_view s) {
  return inline_rich_text(ctx, s, false);
}

// Tells whether the text contains a line break anywhere: LF, CR, or the UTF-8 bytes of U+0085,
// U+2028 and U+2029, the same set that details_heading_re keeps out of a title.
bool is_line_break_char(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos || s.find("\xC2\x85") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

std::string unescape_cell_pipes(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (size_t k = 0; k < cell.size(); ++k) {
    // Skips just the backslash; the next round appends the pipe. A backslash before another
    // character stays.
    if (cell[k] == '\\' && k + 1 < cell.size() && cell[k + 1] == '|') continue;
    out += cell[k];
  }
  return out;
}

// Counts nesting depth from the opening line on and stops at the closing tag that brings it to
// zero. The outer tags stay out of the body; text after the opening tag or before the closing one
// becomes a body line of its own.
ElementSpan element_span(const std::vector<std::string>& lines, size_t i, size_t indent, bool aside) {
  ElementSpan span;
  const RE2& open = open_re(aside);
  const RE2& close = close_re(aside);
  int depth = 0;
  for (size_t j = i; j < lines.size(); ++j) {
    std::string_view l = strip_indent(lines[j], indent);
    if (j == i) {
      if (auto m = find(open, l, 0)) l = l.substr(m->first + m->second);
      auto c = find(close, l, 0);
      if (c && !find(open, l, 0)) {
        if (c->first > 0) span.body.emplace_back(l.substr(0, c->first));
        span.last = j;
        return span;
      }
      if (!is_blank(l)) span.body.emplace_back(l);
      depth = 1;
      continue;
    }
    // Openings are counted before closings, so a nested "<aside>a</aside>" on one line lifts the
    // depth from 1 to 2 and back to 1, and the line is kept whole.
    depth += static_cast<int>(count_matches(open, l));
    size_t pos = 0;
    bool closed = false;
    while (auto c = find(close, l, pos)) {
      if (--depth <= 0) {
        std::string_view before = l.substr(0, c->first);
        if (!is_blank(before)) span.body.emplace_back(before);
        closed = true;
        break;
      }
      pos = c->first + std::max<size_t>(c->second, 1);
    }
    if (closed) {
      span.last = j;
      return span;
    }
    span.body.emplace_back(l);
  }
  // Without a closing tag the element takes all remaining lines. The check for an empty list keeps
  // size() - 1 from wrapping around.
  span.last = lines.empty() ? 0 : lines.size() - 1;
  return span;
}

// Converts the body first, then folds a leading paragraph into the callout: its text, less an
// emoji icon, becomes the callout's text. A body that starts with another kind of block leaves the
// text empty and its blocks as children.
BlockId convert_aside(ConvertContext& ctx, std::vector<std::string> body) {
  for (size_t k = 0; k < body.size(); ++k) {
    if (is_blank(body[k])) continue;
    std::string_view tl = trim(body[k]);
    // The loop ends right after the erase, so the shifted indices are not used again.
    if (ascii_lower(tl.substr(0, 4)) == "<img" && tl.back() == '>') body.erase(body.begin() + static_cast<long>(k));
    break;
  }
  std::vector<BlockId> kids = convert_blocks(ctx, body);
  BlockId id = push_block(ctx.nodes, "callout", std::nullopt);
  if (!kids.empty() && ctx.nodes[kids[0]].type == "p") {
    // Taken after push_block, and no block is pushed while the reference is in use, so growth of
    // the node list cannot disturb it.
    const BlockNode& first = ctx.nodes[kids[0]];
    RichText text = first.text ? *first.text : RichText{};
    auto [icon, rest] = split_callout_icon(text);
    if (icon) {
      ctx.nodes[id].attrs["icon"] = json::Object{{"emoji", *icon}};
      text = std::move(rest);
    }
    // The paragraph's own children come before its former siblings, which keeps the reading order.
    std::vector<BlockId> all = first.kids;
    all.insert(all.end(), kids.begin() + 1, kids.end());
    ctx.nodes[id].text = std::move(text);
    ctx.nodes[id].kids = std::move(all);
  } else {
    ctx.nodes[id].text = RichText{};
    ctx.nodes[id].kids = std::move(kids);
  }
  return id;
}

// Joins the lines because a summary may span several, cuts the summary out, converts the rest into
// children, and then picks the block type from the summary: a Markdown heading, an HTML heading or
// a plain toggle.
BlockId convert_details(ConvertContext& ctx, const std::vector<std::string>& body) {
  std::string all;
  for (size_t k = 0; k < body.size(); ++k) {
    if (k) all += '\n';
    all += body[k];
  }
  std::string summary, rest = all;
  std::string_view g[2];
  if (search_from(summary_tag_re(), all, 0, g, 2)) {
    summary = std::string(trim(g[1]));
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    const size_t at = static_cast<size_t>(g[0].data() - all.data());
    rest = all.substr(0, at) + all.substr(at + g[0].size());
  }
  std::vector<BlockId> kids = convert_blocks(ctx, split_at_line_feeds(rest));

  BlockId id;
  std::string_view h[3];
  const std::string_view s = summary;
  if (match_full(details_heading_re(), s, h, 3)) {
    // The number of "#" is the level: "## Plan" gives an h2 with the text "Plan".
    id = push_block(ctx.nodes, "h" + std::to_string(h[1].size()), summary_text(ctx, h[2]));
    ctx.nodes[id].attrs["toggle"] = true;
  } else if (s.size() >= 4 && s[0] == '<' && (s[1] == 'h' || s[1] == 'H') && s[2] >= '1' && s[2] <= '6' &&
             s.find('>', 3) != std::string_view::npos && s.find('>', 3) + 1 + 5 <= s.size() &&
             ascii_lower(s.substr(s.size() - 5)) == std::string("</h") + s[2] + ">" &&
             !is_line_break_char(s.substr(s.find('>', 3) + 1, s.size() - 5 - (s.find('>', 3) + 1)))) {
    // For "<h5>Goal</h5>", 13 bytes long, gt is 3 and the content has 13 - 5 - 4 = 4 bytes; level
    // 5 is then lowered to 3. The condition has ensured that the two tags do not overlap and carry
    // the same digit.
    const size_t gt = s.find('>', 3);
    std::string_view content = trim(s.substr(gt + 1, s.size() - 5 - (gt + 1)));
    id = push_block(ctx.nodes, "h" + std::to_string(std::min(s[2] - '0', 3)), summary_text(ctx, content));
    ctx.nodes[id].attrs["toggle"] = true;
  } else {
    // Bold tags become "**" for the inline parser: "<b>Hi</b> all" turns into "**Hi** all". A tag
    // right after a backslash is copied as it is.
    std::string text;
    size_t pos = 0;
    while (auto m = find(strong_tag_re(), s, pos)) {
      text.append(s.substr(pos, m->first - pos));
      if (m->first > 0 && s[m->first - 1] == '\\') text.append(s.substr(m->first, m->second));
      else text += "**";
      pos = m->first + m->second;
    }
    text.append(s.substr(pos));
    id = push_block(ctx.nodes, "toggle", summary_text(ctx, text));
  }
  ctx.nodes[id].kids = std::move(kids);
  return id;
}

// A line belongs to the quote if it carries its own ">"; a blank line or one without the marker
// ends it. The contents are converted like a document of their own and then regrouped into quote
// blocks.
std::size_t block_quote(ConvertContext& ctx, ConvertState& st, const std::vector<std::string>& lines, size_t i,
                        size_t indent) {
  std::vector<std::string> contents;
  size_t j = i;
  for (; j < lines.size(); ++j) {
    const std::string& l = lines[j];
    if (is_blank(l)) break;
    size_t k = 0;
    while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
    if (k >= l.size() || l[k] != '>') break;
    ++k;
    // One space belongs to the marker; further ones stay as indentation for the inner conversion,
    // so ">   x" leaves "  x".
    if (k < l.size() && l[k] == ' ') ++k;
    contents.push_back(l.substr(k));
  }
  std::vector<BlockId> inner = convert_blocks(ctx, contents);
  std::vector<BlockId> quotes;
  // A paragraph starts a new quote and hands over its children; another kind of block goes under
  // the latest quote. If there is none yet, a quote without text is made to hold it.
  for (BlockId b : inner) {
    if (ctx.nodes[b].type == "p") {
      BlockId q = push_block(ctx.nodes, "quote", ctx.nodes[b].text);
      ctx.nodes[q].kids = ctx.nodes[b].kids;
      quotes.push_back(q);
    } else {
      if (quotes.empty()) quotes.push_back(push_block(ctx.nodes, "quote", std::nullopt));
      ctx.nodes[quotes.back()].kids.push_back(b);
    }
  }
  for (BlockId q : quotes) attach_block(ctx, st, q, indent);
  return j;
}

// The checks come before the first push_block, so a refusal leaves no stray blocks behind.
std::optional<std::size_t> pipe_table(ConvertContext& ctx, ConvertState& st, const std::vector<std::string>& lines,
                                      size_t i, std::string_view t, size_t indent) {
  if (i + 1 >= lines.size()) return std::nullopt;
  const std::string& delim = lines[i + 1];
  if (delim.find('-') == std::string::npos || !match_full(delimiter_row_re(), delim)) return std::nullopt;
  std::vector<std::string> header = split_table_row(t);
  const size_t c = header.size();
  if (split_table_row(delim).size() != c) return std::nullopt;
  // A one-cell line above a bare "---" is not a table; a single column needs a "|" in the
  // delimiter row.
  if (delim.find('|') == std::string::npos && c < 2) return std::nullopt;
  size_t end = i + 2;
  while (end < lines.size() && !is_blank(lines[end]) && lines[end].find('|') != std::string::npos) ++end;

  BlockId table = push_block(ctx.nodes, "table", std::nullopt);
  ctx.nodes[table].attrs["header_row"] = true;
  ctx.nodes[table].cols.assign(c, std::nullopt);
  // Fits a row to the header's c columns: with c = 3, a row of two cells gets an empty third, and
  // a fourth cell is dropped.
  auto add_row = [&](const std::vector<std::string>& cells) {
    std::vector<RichText> row(c);
    for (size_t k = 0; k < c && k < cells.size(); ++k) {
      bridge::RichTextParse p =
          bridge::markdown_to_rich_text(unescape_cell_pipes(cells[k]), ctx.resolver, ctx.equations, true, false);
      if (p.runs) row[k] = std::move(*p.runs);
    }
    BlockId r = push_block(ctx.nodes, "row", std::nullopt);
    ctx.nodes[r].cells = std::move(row);
    ctx.nodes[table].kids.push_back(r);
  };
  add_row(header);
  for (size_t k = i + 2; k < end; ++k) add_row(split_table_row(lines[k]));
  attach_block(ctx, st, table, indent);
  return end;
}

}  // namespace plumwick::io::to_blocks
