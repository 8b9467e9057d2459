// The section layer of the round-trip conversion: display equations, asides
// and details on lines of their own, each accepted only when it writes back
// byte for byte.
#include "engine/io/roundtrip.h"

#include "engine/io/from_blocks.h"
#include "engine/io/regex.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::to_blocks {

namespace {

// Allows one to three "#" and then a space, so a summary such as "#### x" does not match and
// becomes a plain toggle.
const RE2& summary_heading_re() { return PW_RE("^(#{1,3}) ([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)\\z"); }

// Joins the half-open range from..to without a final line feed; an empty range gives an empty
// string.
std::string joined_lines(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out += lines[k];
  }
  return out;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos || s.find("\xC2\x85") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// convert_markdown of a section body, once per distinct body text.
const std::vector<BlockId>& convert_body(RoundTripContext& ctx, std::string text) {
  // A hit returns the same block ids, so sections with equal bodies share their child nodes. It
  // also saves work when an outer section is turned down and its inner ones are tried again line
  // by line.
  if (auto it = ctx.converted.find(text); it != ctx.converted.end()) return it->second;
  // The depth is raised only around the recursive call; convert_markdown compares it with
  // kMaxNesting to stop looking for sections.
  ++ctx.depth;
  std::vector<BlockId> ids = convert_markdown(ctx, text);
  --ctx.depth;
  return ctx.converted.emplace(std::move(text), std::move(ids)).first->second;
}

// Builds the block for the section opened at line i and closed at line j, or returns none when its
// layout does not fit. A refusal can come after push_block, so ctx.nodes may hold nodes that no
// root refers to. The caller still has to compare the written form.
std::optional<BlockId> section(RoundTripContext& ctx, const std::vector<std::string>& lines, size_t i, size_t j) {
  const size_t m = j - i - 1;
  const std::string& open = lines[i];
  if (open == "$$") {
    BlockId id = push_block(ctx.nodes, "equation", std::nullopt);
    // Two adjacent "$$" lines give an empty range and so an empty equation.
    ctx.nodes[id].attrs["tex"] = joined_lines(lines, i + 1, j);
    return id;
  }
  if (open == "<aside>") {
    if (m < 1) return std::nullopt;
    std::optional<RichText> text = inline_or_none(lines[i + 1]);
    if (!text) return std::nullopt;
    BlockId id = push_block(ctx.nodes, "callout", std::nullopt);
    auto [icon, rest] = split_callout_icon(*text);
    if (icon) {
      ctx.nodes[id].attrs["icon"] = json::Object{{"emoji", *icon}};
      ctx.nodes[id].text = std::move(rest);
    } else {
      ctx.nodes[id].text = std::move(*text);
    }
    // Without children an aside holds its text line and one empty line, so m is 2.
    if (m == 2 && lines[i + 2].empty()) return id;
    // With children the body sits between two empty lines. For text, empty, "body", empty, m is 4
    // and the body is the single line i + 3.
    if (m >= 4 && lines[i + 2].empty() && lines[j - 1].empty()) {
      const std::vector<BlockId>& kids = convert_body(ctx, joined_lines(lines, i + 3, j - 1));
      ctx.nodes[id].kids.insert(ctx.nodes[id].kids.end(), kids.begin(), kids.end());
      return id;
    }
    return std::nullopt;
  }
  // Details.
  if (m < 1) return std::nullopt;
  const std::string& summary_line = lines[i + 1];
  static constexpr std::string_view kOpen = "<summary>", kClose = "</summary>";
  // 19 is the 9 characters of the opening tag plus the 10 of the closing one, so the two can not
  // overlap and the length computed below does not wrap.
  if (summary_line.size() < 19 || summary_line.compare(0, kOpen.size(), kOpen) != 0 ||
      summary_line.compare(summary_line.size() - kClose.size(), kClose.size(), kClose) != 0)
    return std::nullopt;
  const std::string_view s =
      std::string_view(summary_line).substr(kOpen.size(), summary_line.size() - kOpen.size() - kClose.size());
  // Tested before the heading pattern, which excludes line breaks: otherwise a heading summary
  // with a break in it would pass on to the plain toggle branch.
  if (has_line_break(s)) return std::nullopt;
  BlockId id;
  std::string_view g[3];
  if (match_full(summary_heading_re(), s, g, 3)) {
    std::optional<RichText> text = inline_or_none(g[2]);
    if (!text) return std::nullopt;
    // The number of "#" picks the type: "## T" gives an "h2" block with the text "T".
    id = push_block(ctx.nodes, "h" + std::to_string(g[1].size()), std::move(*text));
    ctx.nodes[id].attrs["toggle"] = true;
  } else {
    std::optional<RichText> text = inline_or_none(s);
    if (!text) return std::nullopt;
    id = push_block(ctx.nodes, "toggle", std::move(*text));
  }
  // The body: lines i+2 .. j-1, an empty first and last line around the children.
  const size_t from = i + 2, count = j - from;
  if (count == 0 || !lines[from].empty()) return std::nullopt;
  if (count == 1) return id;
  // Two lines leave no room for a body between the empty ones, so that layout is refused.
  if (count == 2 || !lines[j - 1].empty()) return std::nullopt;
  const std::vector<BlockId>& kids = convert_body(ctx, joined_lines(lines, from + 1, j - 1));
  ctx.nodes[id].kids.insert(ctx.nodes[id].kids.end(), kids.begin(), kids.end());
  return id;
}

// The closing line of every section opener of one level, found in one pass:
// "$$" closes at the next "$$"; an aside or details element closes where its
// own depth count returns to zero, which a stack of open lines gives.
std::vector<std::optional<size_t>> closing_lines(const std::vector<std::string>& lines) {
  std::vector<std::optional<size_t>> close(lines.size());
  std::optional<size_t> next_dollar;
  for (size_t k = lines.size(); k-- > 0;) {
    if (lines[k] != "$$") continue;
    close[k] = next_dollar;
    next_dollar = k;
  }
  // Asides and details have separate stacks, so one kind does not affect the depth of the other. A
  // stray closer is ignored, and an opener left on a stack keeps no closing line.
  std::vector<size_t> asides, details;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l == "<aside>") asides.push_back(k);
    else if (l == "<details>") details.push_back(k);
    else if (l == "</aside>" && !asides.empty()) close[asides.back()] = k, asides.pop_back();
    else if (l == "</details>" && !details.empty()) close[details.back()] = k, details.pop_back();
  }
  return close;
}

}  // namespace

std::vector<BlockId> convert_markdown(RoundTripContext& ctx, std::string_view text) {
  const std::vector<std::string> lines = blocks::split_lines(text).lines;
  std::vector<BlockId> roots;
  std::vector<std::string> pending;
  from_blocks::MarkdownContext writer;
  // At the nesting limit no line has a closer, so all lines take the plain path and the recursion
  // ends.
  const std::vector<std::optional<size_t>> closing =
      ctx.depth < kMaxNesting ? closing_lines(lines) : std::vector<std::optional<size_t>>(lines.size());
  size_t i = 0;
  while (i < lines.size()) {
    if (auto j = closing[i]) {
      if (auto id = section(ctx, lines, i, *j)) {
        const std::string written = from_blocks::blocks_to_markdown(writer, {block_to_record(ctx.nodes, *id)}, "", true);
        // On a mismatch the opener falls through to pending as an ordinary line and the scan moves
        // on by one line, so sections inside it still get their own try.
        if (written == joined_lines(lines, i, *j + 1)) {
          // Plain lines collected so far are converted first, which keeps the roots in document
          // order.
          if (!pending.empty()) {
            convert_markdown_into(ctx, pending, roots);
            pending.clear();
          }
          roots.push_back(*id);
          i = *j + 1;
          continue;
        }
      }
    }
    pending.push_back(lines[i]);
    ++i;
  }
  if (!pending.empty()) convert_markdown_into(ctx, pending, roots);
  return roots;
}

}  // namespace plumwick::io::to_blocks
