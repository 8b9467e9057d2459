// The line loop of Markdown to blocks, its single-block constructs and the
// placement of blocks by indentation and blank lines.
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

// Group 1 is the fence and group 2 the rest of the line; one line break at the end is tolerated
// but left out of both.
const RE2& fence_open_re() {
  return PW_RE("^(`{3,}|~{3,})([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)(?:\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}])?\\z");
}
const RE2& setext_h1_re() { return PW_RE("^=+[\\t\\n\\x0B\\x0C\\r ]*\\z"); }
const RE2& setext_h2_re() { return PW_RE("^-+[\\t\\n\\x0B\\x0C\\r ]*\\z"); }
const RE2& link_definition_re() { return PW_RE(R"(^ {0,3}\[[^\]]+\]:[ \t]*[^\t\n\x0B\x0C\r ])"); }

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// "^[ \t]*" c "{n,}[ \t]*\z", checked by hand.
bool is_closing_fence(std::string_view line, char c, size_t n) {
  size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  size_t run = 0;
  while (k < line.size() && line[k] == c) ++k, ++run;
  // The closing run may be longer than the opening one but not shorter: four backticks close a
  // fence of three, three do not close a fence of four.
  if (run < n) return false;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  return k == line.size();
}

// Joins the lines from `from` up to but not including `to`, each without up to `strip` columns of
// indent. An empty range gives an empty text.
std::string join_lines(const std::vector<std::string>& lines, size_t from, size_t to, size_t strip) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out += strip_indent(lines[k], strip);
  }
  return out;
}

// Reads the lines of one nesting level from top to bottom. Each construct method takes the index
// of its first line and returns the index after its last one, or nullopt with no block added, so
// that the next construct can be tried. `st_` carries the open ancestors and blank-line count from
// block to block. The lines are held by reference and must outlive the loop, and run() moves the
// result out, so an instance serves for one run.
class LineLoop {
 public:
  LineLoop(ConvertContext& ctx, const std::vector<std::string>& lines) : ctx_(ctx), lines_(lines) {}

  std::vector<BlockId> run() {
    const size_t n = lines_.size();
    // Found in advance because a definition may stand below the lines that refer to it;
    // convert_line needs to know from the first line on.
    bool link_refs = false;
    for (const std::string& l : lines_) {
      if (!l.empty() && (l[0] == '[' || l[0] == ' ') && match_prefix(link_definition_re(), l)) {
        link_refs = true;
        break;
      }
    }
    size_t i = 0;
    while (i < n) {
      const std::string& line = lines_[i];
      if (is_blank(line)) {
        // Only counted here; attach_block turns the count into empty paragraphs when the next
        // block arrives. Blank lines at the end therefore leave nothing.
        ++st_.blank_lines;
        ++i;
        continue;
      }
      const size_t indent = indent_columns(line);
      const std::string_view t = trim_start_tabs(line);
      if (auto next = fenced_code(i, t, indent)) { i = *next; continue; }
      if (t.size() >= 2 && t.starts_with("$$"))
        if (auto next = display_equation(i, t, indent)) { i = *next; continue; }
      if (t[0] == '<') {
        // Eight characters are enough to hold "<details". These two elements are tried before
        // html_block so that their bodies are converted to blocks instead of being kept raw.
        const std::string lower = ascii_lower(t.substr(0, 8));
        const bool aside = lower.starts_with("<aside");
        if (aside || lower.starts_with("<details")) {
          i = element(i, indent, aside);
          continue;
        }
      }
      if (t.find('|') != std::string_view::npos)
        if (auto next = pipe_table(ctx_, st_, lines_, i, t, indent)) { i = *next; continue; }
      if (t[0] == '<')
        if (auto next = html_block(i, indent)) { i = *next; continue; }
      // `t` has lost its indent, so a definition is kept as a raw block at whatever depth it
      // stands.
      if (t[0] == '[' && match_prefix(link_definition_re(), t)) {
        attach_block(ctx_, st_, push_block(ctx_.nodes, "raw", rich_text::from_text(t)), indent);
        ++i;
        continue;
      }
      if (t[0] == '>') { i = block_quote(ctx_, st_, lines_, i, indent); continue; }
      // An underline changes the paragraph already placed instead of adding a block: "Title"
      // followed by "---" becomes one h2. After a blank line, or after a block that is no
      // paragraph, the same "---" goes on to the steps below.
      if (st_.blank_lines == 0 && st_.open_paragraph && (t[0] == '=' || t[0] == '-') &&
          (match_full(setext_h1_re(), t) || match_full(setext_h2_re(), t))) {
        ctx_.nodes[st_.last_paragraph].type = t[0] == '=' ? "h1" : "h2";
        st_.open_paragraph = false;
        ++i;
        continue;
      }
      // Tried after the other constructs, so a fence or quote indented by four or more columns is
      // still read as such.
      if (indent >= 4)
        if (auto next = indented_code(i, indent)) { i = *next; continue; }
      BlockId id = convert_line(ctx_, st_, t, indent, link_refs);
      attach_block(ctx_, st_, id, indent);
      // This has to follow attach_block, which clears open_paragraph. The type is read back from
      // the node because convert_line may return something other than a paragraph.
      if (ctx_.nodes[id].type == "p") {
        st_.open_paragraph = true;
        st_.last_paragraph = id;
      }
      ++i;
    }
    return std::move(st_.top);
  }

 private:
  static std::string_view trim_start_tabs(std::string_view l) {
    size_t k = 0;
    while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
    return l.substr(k);
  }

  std::optional<size_t> fenced_code(size_t i, std::string_view t, size_t indent) {
    if (t[0] != '`' && t[0] != '~') return std::nullopt;
    std::string_view g[3];
    if (!match_full(fence_open_re(), t, g, 3)) return std::nullopt;
    const std::string_view fence = g[1], info = g[2];
    // With backticks, a line such as "```a```" is inline code and opens no fence. Tildes have no
    // such limit.
    if (fence[0] == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    // Without a closing fence `j` stops at the number of lines: the code takes all that is left,
    // and the returned index ends the main loop.
    size_t j = i + 1;
    while (j < lines_.size() && !is_closing_fence(lines_[j], fence[0], fence.size())) ++j;
    // Only the opener's own indent is removed, so deeper indentation inside the code survives.
    BlockId id = push_block(ctx_.nodes, "code", rich_text::from_text(join_lines(lines_, i + 1, j, indent)));
    std::string_view lang = trim(info);
    // Only the first word of the info text names the language: "cpp title" gives "cpp".
    if (size_t cut = first_break(lang); cut != std::string_view::npos) lang = lang.substr(0, cut);
    if (!lang.empty()) ctx_.nodes[id].attrs["lang"] = std::string(lang);
    attach_block(ctx_, st_, id, indent);
    return j + 1;
  }

  static size_t first_break(std::string_view s) {
    for (size_t k = 0; k < s.size(); ++k)
      if (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\x0B' || s[k] == '\x0C' || s[k] == '\r') return k;
    return std::string_view::npos;
  }

  // The first line at or after `from` whose end (trimmed) is "$$", computed
  // for all lines at once so that many unclosed openers stay linear.
  size_t next_dollar_close(size_t from) {
    if (dollar_next_.empty()) {
      dollar_next_.assign(lines_.size() + 1, lines_.size());
      for (size_t k = lines_.size(); k-- > 0;)
        dollar_next_[k] = ends_with(trim_end(lines_[k]), "$$") ? k : dollar_next_[k + 1];
    }
    return from < lines_.size() ? dollar_next_[from] : lines_.size();
  }

  std::optional<size_t> display_equation(size_t i, std::string_view t, size_t indent) {
    const std::string_view te = trim_end(t);
    std::string tex;
    size_t next;
    // Five characters is the shortest equation on one line, "$$x$$". A bare "$$$$" has no content
    // and is treated as an opener.
    if (utf8_to_chars(te).size() >= 5 && ends_with(te, "$$")) {
      tex = std::string(trim(te.substr(2, te.size() - 4)));
      next = i + 1;
    } else {
      // The search starts on the next line so that a lone "$$" cannot close itself. If no line
      // closes it, the opener is left to the constructs tried after this one.
      const size_t j = next_dollar_close(i + 1);
      if (j >= lines_.size()) return std::nullopt;
      std::vector<std::string> parts;
      if (std::string_view rest = te.substr(2); !is_blank(rest)) parts.emplace_back(rest);
      for (size_t k = i + 1; k < j; ++k) parts.emplace_back(strip_indent(lines_[k], indent));
      std::string_view last = trim_end(strip_indent(lines_[j], indent));
      // The closing line was chosen because its trimmed end is "$$", so two bytes are there to
      // remove. Text before them, as in "b$$", still belongs to the equation.
      last = last.substr(0, last.size() - 2);
      if (!is_blank(last)) parts.emplace_back(last);
      for (size_t k = 0; k < parts.size(); ++k) {
        if (k) tex += '\n';
        tex += parts[k];
      }
      // Empty lines at both ends are dropped; those between lines of the equation stay.
      size_t a = tex.find_first_not_of('\n');
      if (a == std::string::npos) tex.clear();
      else tex = tex.substr(a, tex.find_last_not_of('\n') - a + 1);
      next = j + 1;
    }
    BlockId id = push_block(ctx_.nodes, "equation", std::nullopt);
    ctx_.nodes[id].attrs["tex"] = tex;
    attach_block(ctx_, st_, id, indent);
    return next;
  }

  std::optional<size_t> html_block(size_t i, size_t indent) {
    const size_t n = lines_.size();
    // The reader and the `end` it leads to both count from line `i`, which is why `i` is added
    // back in the loop and in the result.
    blocks::LineReader reader = [&](size_t k) { return std::string(strip_indent(lines_[i + k], indent)); };
    // The last argument is true after a blank line or before the first block of this level, that
    // is, when the line cannot be continuing a block directly above it.
    std::optional<size_t> end =
        blocks::html_block_condition(reader, n - i, 0, st_.blank_lines > 0 || !st_.after_block);
    if (!end) return std::nullopt;
    std::string text;
    for (size_t k = 0; k <= *end && i + k < n; ++k) {
      if (k) text += '\n';
      text += reader(k);
    }
    attach_block(ctx_, st_, push_block(ctx_.nodes, "raw", rich_text::from_text(text)), indent);
    return i + *end + 1;
  }

  // Code needs a place where the line is not a continuation or a child. Frames at this indent or
  // deeper are closed first; if one remains, a blank line must come before the code, and that
  // frame must not be a list item, quote, toggle or callout, whose indented lines are read as
  // nested blocks instead.
  std::optional<size_t> indented_code(size_t i, size_t indent) {
    while (!st_.stack.empty() && st_.stack.back().indent >= indent) st_.stack.pop_back();
    if (!st_.stack.empty()) {
      if (st_.blank_lines == 0) return std::nullopt;
      const std::string& type = ctx_.nodes[st_.stack.back().id].type;
      if (type == "ul" || type == "ol" || type == "todo" || type == "quote" || type == "toggle" || type == "callout")
        return std::nullopt;
    }
    // `last` moves only on indented lines, so blank lines between them become part of the code
    // while those after it are left for the main loop to count.
    size_t last = i;
    for (size_t k = i + 1; k < lines_.size(); ++k) {
      if (is_blank(lines_[k])) continue;
      if (indent_columns(lines_[k]) < 4) break;
      last = k;
    }
    BlockId id = push_block(ctx_.nodes, "code", rich_text::from_text(join_lines(lines_, i, last + 1, 4)));
    // Four columns are already stripped as the code marker, and indent 0 closes every open
    // ancestor, so the block lands at the top of this level.
    attach_block(ctx_, st_, id, 0);
    return last + 1;
  }

  size_t element(size_t i, size_t indent, bool aside) {
    ElementSpan span = element_span(lines_, i, indent, aside);
    BlockId id = aside ? convert_aside(ctx_, span.body) : convert_details(ctx_, span.body);
    attach_block(ctx_, st_, id, indent);
    return span.last + 1;
  }

  ConvertContext& ctx_;
  const std::vector<std::string>& lines_;
  ConvertState st_;
  std::vector<size_t> dollar_next_;
};

}  // namespace

std::size_t indent_columns(std::string_view line) {
  std::size_t col = 0;
  for (char c : line) {
    if (c == ' ') ++col;
    else if (c == '\t') col = (col & ~std::size_t(3)) + 4;
    else break;
  }
  return col;
}

std::string_view strip_indent(std::string_view line, std::size_t n) {
  if (line.empty() || n == 0) return line;
  std::size_t col = 0, k = 0;
  // A tab is removed whole even when it reaches past `n`: with n = 2, a tab followed by "x" gives
  // "x".
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t') && col < n) {
    col = line[k] == ' ' ? col + 1 : (col & ~std::size_t(3)) + 4;
    ++k;
  }
  return line.substr(k);
}

void attach_block(ConvertContext& ctx, ConvertState& st, BlockId id, std::size_t indent) {
  while (!st.stack.empty() && st.stack.back().indent >= indent) st.stack.pop_back();
  // At this point the remaining ancestors are all less indented. Dropping the innermost when the
  // limit is reached leaves room for the new frame, so the stack never exceeds kMaxOpenAncestors.
  if (st.stack.size() >= kMaxOpenAncestors) st.stack.pop_back();
  std::optional<BlockId> parent;
  // Looks outwards for the nearest ancestor that accepts this type of child. Those that refuse are
  // closed for good, so later lines cannot nest under them; with none left the block goes to the
  // top list.
  while (!st.stack.empty()) {
    const BlockNode& n = ctx.nodes[st.stack.back().id];
    if (::plumwick::blocks::accepts_child(n.type, n.attrs, ctx.nodes[id].type)) {
      parent = st.stack.back().id;
      break;
    }
    st.stack.pop_back();
  }
  // The parent is looked up by id on each call because push_block adds to the same node store
  // between calls.
  auto append = [&](BlockId kid) {
    if (parent) ctx.nodes[*parent].kids.push_back(kid);
    else st.top.push_back(kid);
  };
  // Three blank lines give two empty paragraphs, placed beside the new block under the same
  // parent. Blank lines before the first block of a level give none.
  if (st.after_block && st.blank_lines >= 2)
    for (std::size_t k = 0; k + 1 < st.blank_lines; ++k) append(push_block(ctx.nodes, "p", std::nullopt));
  append(id);
  // Leaf blocks are pushed too; whether one takes children is decided when the next deeper block
  // arrives.
  st.stack.push_back({indent, id});
  st.blank_lines = 0;
  st.after_block = true;
  st.open_paragraph = false;
}

std::vector<BlockId> convert_blocks(ConvertContext& ctx, const std::vector<std::string>& lines) {
  // Containers come back here for their bodies, so this bounds the recursion. Past the limit the
  // text is kept unread, and a blank body gives no block.
  if (ctx.depth >= kMaxNesting) {
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) text += '\n';
      text += lines[k];
    }
    if (is_blank(text)) return {};
    return {push_block(ctx.nodes, "raw", rich_text::from_text(text))};
  }
  ++ctx.depth;
  std::vector<BlockId> top = LineLoop(ctx, lines).run();
  --ctx.depth;
  return top;
}

std::vector<BlockRecord> markdown_to_blocks(std::string_view text, const bridge::TargetResolver& resolver,
                                            const ChildPageTest& is_child_page, bool equations, bool bookmarks) {
  // A byte order mark left in place would hide the marker of the first line, such as "#" or a
  // fence.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Lines end at "\r\n", "\r" or "\n"; the text after the last end is one more line.
  std::vector<std::string> lines;
  // Text without "\r" skips the second search on each line.
  const bool returns = text.find('\r') != std::string_view::npos;
  // The count only sizes the vector; lines ended by a lone "\r" are not in it and make the vector
  // grow.
  std::size_t feeds = 0;
  for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1)) ++feeds;
  lines.reserve(feeds + 1);
  for (std::size_t k = 0;;) {
    std::size_t e = text.find('\n', k);
    if (e == std::string_view::npos) e = text.size();
    // Looks only in the stretch before the next "\n", so the earlier of the two breaks ends the
    // line.
    if (returns)
      if (const std::size_t r = text.substr(k, e - k).find('\r'); r != std::string_view::npos) e = k + r;
    lines.emplace_back(text.substr(k, e - k));
    // Tested after the line is stored, so "a\n" gives "a" and "", and an empty text gives one
    // empty line.
    if (e == text.size()) break;
    // "\r\n" is skipped as one break; taken as two it would add a blank line after each line.
    k = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
  }
  ConvertContext ctx;
  ctx.resolver = resolver;
  ctx.is_child_page = is_child_page;
  ctx.equations = equations;
  ctx.bookmarks = bookmarks;
  ctx.nodes.reserve(lines.size() + 1);  // about one node per line
  std::vector<BlockId> top = convert_blocks(ctx, lines);
  return take_records(ctx.nodes, top);
}

}  // namespace plumwick::io::to_blocks
