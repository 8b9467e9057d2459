// HTML element trees written as Markdown: inline content and marks, blocks,
// lists and tables.
#include "engine/io/html_writer.h"

#include <algorithm>

#include "engine/io/bridge.h"
#include "engine/io/html_quick_line.h"
#include "engine/io/inline.h"
#include "engine/io/md_text.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::html {

namespace {

// Strips line breaks only, so spaces that indent the first line survive. Empty input and input
// made of nothing but "\n" both give an empty string.
std::string trim_line_breaks(std::string_view s) {
  size_t a = s.find_first_not_of('\n');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of('\n');
  return std::string(s.substr(a, b - a + 1));
}

// Line breaks at the edges stay, unlike with trim_line_breaks, so a leading "\n" written for a
// "br" is still there for the caller.
std::string trim_spaces_tabs(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Empty items keep their separators: {"a", "", "b"} joined by "\n" gives "a\n\nb".
std::string join_by(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < v.size(); ++k) {
    if (k) out += sep;
    out += v[k];
  }
  return out;
}

// Counts one level of nesting for as long as it lives. Inline, code, table, list and block writing
// share the one counter in the converter, so recursion that passes from one to another is still
// bounded. The destructor undoes the count on early returns too. A caller must test too_deep()
// itself and stop descending.
struct DepthGuard {
  HtmlConverter& conv;
  explicit DepthGuard(HtmlConverter& c) : conv(c) { ++conv.depth; }
  ~DepthGuard() { --conv.depth; }
  bool too_deep() const { return conv.depth > kMaxHtmlDepth; }
};

// Accepts "bold" or a number from 600 up: "700" is bold, "500" is not. A value that signed_decimal
// cannot read counts as not bold.
bool is_bold_weight(std::string_view v) {
  if (v == "bold") return true;
  auto n = signed_decimal(v);
  return n && *n >= 600;
}

}  // namespace

// Decides which children end a run of inline content in write_element. Names must come in lower
// case, as the arena holds them. "td" and "th" are left out: cells are picked up by
// collect_table_rows, and outside a row they read as inline. A name added here without a branch of
// its own in write_element is treated there as a plain container.
bool is_block_name(std::string_view n) {
  // By length first: this runs for every element of a document.
  switch (n.size()) {
    case 1: return n[0] == 'p';
    case 2:
      if (n[0] == 'h' && n[1] >= '1' && n[1] <= '6') return true;
      return is_name(n, "ul") || is_name(n, "ol") || is_name(n, "li") || is_name(n, "hr") || is_name(n, "dl") ||
             is_name(n, "dt") || is_name(n, "dd") || is_name(n, "tr");
    case 3: return is_name(n, "div") || is_name(n, "pre") || is_name(n, "nav");
    case 4: return is_name(n, "main") || is_name(n, "body") || is_name(n, "html");
    case 5:
      return is_name(n, "table") || is_name(n, "tbody") || is_name(n, "thead") || is_name(n, "tfoot") ||
             is_name(n, "aside");
    case 6: return is_name(n, "center") || is_name(n, "header") || is_name(n, "footer") || is_name(n, "figure");
    case 7:
      return is_name(n, "section") || is_name(n, "article") || is_name(n, "address") || is_name(n, "en-note");
    case 10: return is_name(n, "blockquote");
    default: return false;
  }
}

// Walks with its own stack instead of recursing, because the writers call it exactly when the
// depth limit is passed. Each entry holds a node and the index of its next child, so texts come
// out in document order, without separators.
std::string descendant_text(const HtmlArena& arena, size_t node) {
  std::string out;
  std::vector<std::pair<size_t, size_t>> stack{{node, 0}};
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next >= arena[n].children.size()) {
      stack.pop_back();
      continue;
    }
    // Advance `next` before the push below: `n` and `next` refer into the stack, and a push may
    // move its storage. `c` refers into the arena and is unaffected.
    const HtmlChild& c = arena[n].children[next++];
    if (c.kind == HtmlChild::Text) out += c.text();
    else stack.push_back({c.element, 0});
  }
  return out;
}

// Finds the marks that the inline style asks for on top of what the element name already gives.
// write_inline_style wraps these around the result for the name.
StyleMarks style_marks(const HtmlNode& node) {
  StyleMarks m;
  // Most of the work is in reading the style, so nodes without one leave here with no marks set.
  if (std::none_of(node.attrs.begin(), node.attrs.end(), [](const auto& a) { return a.first == "style"; })) return m;
  static constexpr std::string_view kProps[] = {"font-weight", "font-style", "text-decoration", "text-decoration-line"};
  std::optional<std::string_view> v[std::size(kProps)];
  style_values(node, kProps, v);
  const std::string_view name = node.name;
  // A "b" with font-weight 700 has its "**" from the name; a second pair from the style would give
  // "****a****".
  if (name != "b" && name != "strong")
    if (v[0] && is_bold_weight(*v[0])) m.bold = true;
  if (name != "i" && name != "em")
    if (v[1] && *v[1] == "italic") m.italic = true;
  // "text-decoration" is taken when present, and "text-decoration-line" only in its absence. The
  // value is searched for words, so "underline line-through" sets both marks.
  const std::string_view deco = v[2] ? *v[2] : v[3] ? *v[3] : std::string_view();
  m.strike = name != "s" && name != "del" && name != "strike" && deco.find("line-through") != std::string_view::npos;
  m.underline = name != "u" && deco.find("underline") != std::string_view::npos;
  return m;
}

// Inline rendering.

std::string escape_text(std::string_view text) {
  // Works on code points rather than bytes, so that the neighbour tests for "<" and "_" see whole
  // letters, accented ones included.
  const Chars chars = utf8_to_chars(text);
  std::string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    // "~", "&" and "$" are escaped too: HTML text never becomes strike,
    // a character reference or an equation.
    if (c == '*' || c == '[' || c == '\\' || c == ']' || c == '`' || c == '~' || c == '&' || c == '$') {
      out += '\\';
    } else if (c == '<') {
      // "<" is escaped only where a tag, comment or similar could start: "a < b" stays as it is,
      // "<b" becomes "\<b".
      if (k + 1 < chars.size() && (is_letter(chars[k + 1]) || chars[k + 1] == '!' || chars[k + 1] == '/' ||
                                   chars[k + 1] == '?'))
        out += '\\';
    } else if (c == '_') {
      // An underscore between two letters or digits cannot open or close emphasis, so "snake_case"
      // stays readable while "_x" becomes "\_x". At either end of the text there is no neighbour
      // and it is escaped.
      if (!(k > 0 && k + 1 < chars.size() && is_letter_or_digit(chars[k - 1]) && is_letter_or_digit(chars[k + 1])))
        out += '\\';
    }
    utf::append(out, c);
  }
  return out;
}

// Puts marks around the text but leaves outer spaces outside them, since Markdown does not accept
// "** a **" as bold: " a " becomes " **a** ". Blank text comes back unmarked, as an empty pair of
// marks would show up as literal characters.
std::string wrap_mark(std::string_view text, std::string_view open, std::string_view close) {
  if (is_blank(text)) return std::string(text);
  size_t a = text.find_first_not_of(' ');
  size_t b = text.find_last_not_of(' ');
  const std::string_view lead = text.substr(0, a), core = text.substr(a, b - a + 1), tail = text.substr(b + 1);
  std::string mid;
  if (core.find('\n') == std::string_view::npos) {
    mid = std::string(open) + std::string(core) + std::string(close);
  } else {
    // Each line gets its own pair of marks, so that no mark spans a line break: bold "a\nb"
    // becomes "**a**\n**b**". Blank lines pass through unmarked.
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (;;) {
      size_t lf = core.find('\n', pos);
      std::string_view p = core.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
      pieces.push_back(is_blank(p) ? std::string(p) : std::string(open) + std::string(trim(p)) + std::string(close));
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
    }
    mid = join_by(pieces, "\n");
  }
  return std::string(lead) + mid + std::string(tail);
}

// Collects text for code without escaping or marks, keeping line breaks as written. Both code
// blocks and code spans use it; the span writer turns the breaks into spaces afterwards.
std::string code_text(HtmlConverter& conv, const HtmlChild& child) {
  if (child.kind == HtmlChild::Text) return std::string(child.text());
  const HtmlNode& n = conv.nodes[child.element];
  if (n.name == "br") return "\n";
  DepthGuard guard(conv);
  if (guard.too_deep()) return descendant_text(conv.nodes, child.element);
  std::string out;
  for (const HtmlChild& c : n.children) out += code_text(conv, c);
  // Ends a paragraph's line unless its content already did. An empty "div" thus gives one blank
  // code line, and a "div" holding just a "br" also gives one, not two.
  if ((n.name == "p" || n.name == "div") && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

std::string concat_children(HtmlConverter& conv, HtmlChildren children) {
  std::string out;
  for (const HtmlChild& c : children) out += write_inline_style(conv, c);
  return out;
}

std::string write_children_inline(HtmlConverter& conv, size_t node) {
  // A copy: writing a child can add nodes to the arena.
  const HtmlChildren children = conv.nodes[node].children;
  return concat_children(conv, children);
}

// Writes one child as Markdown. A "\n" in the result stands for a real break, and "\x01" followed
// by "x" or a space stands for a checkbox until flush_inline replaces it.
std::string write_inline_style(HtmlConverter& conv, const HtmlChild& child) {
  if (child.kind == HtmlChild::Text) {
    // A line break in HTML source is mere white space, so it becomes a space here, before any "br"
    // adds a "\n" that must be kept.
    std::string t = replace_all(child.text(), "\n", " ");
    // The two bytes are a no-break space in UTF-8. As a plain space it can be collapsed with its
    // neighbours in inline_text.
    t = replace_all(t, "\xC2\xA0", " ");
    return escape_text(t);
  }
  const size_t idx = child.element;
  DepthGuard guard(conv);
  // Past the limit the marks and links below this element are dropped, but its text is kept and
  // escaped.
  if (guard.too_deep()) return escape_text(replace_all(descendant_text(conv.nodes, idx), "\n", " "));
  const std::string_view name = conv.nodes[idx].name;
  std::string out;
  if (name == "a") {
    std::optional<std::string> href = attr(conv.nodes[idx], "href");
    std::string h = href ? std::string(trim(*href)) : std::string();
    std::string label = write_children_inline(conv, idx);
    // Without a usable target the label is still written, as ordinary text.
    if (h.empty() || h.rfind("javascript:", 0) == 0) return label;
    // The writer's own destination form keeps "(", ")" and spaces working.
    if (is_blank(label)) return "<" + h + ">";
    return "[" + std::string(trim(label)) + "](" + bridge::link_destination(h) + ")";
  }
  if (name == "br") return "\n";
  if (name == "img") {
    std::optional<std::string> src = attr(conv.nodes[idx], "src");
    // Images embedded as data, or without a source, vanish together with their alternative text.
    if (!src || src->rfind("data:", 0) == 0) return {};
    return "![" + escape_text(attr(conv.nodes[idx], "alt").value_or("")) + "](" + bridge::link_destination(*src) + ")";
  }
  if (name == "style" || name == "title" || name == "head" || name == "script" || name == "object" ||
      name == "iframe")
    return {};
  if (name == "en-todo") {
    std::string checked = to_lower(attr(conv.nodes[idx], "checked").value_or(""));
    // A placeholder rather than "[x] " keeps the brackets apart from those in the text until
    // flush_inline has done its line escaping. Values other than "true", and a missing attribute,
    // give the unchecked form.
    return checked == "true" ? "\x01x" : "\x01 ";
  }
  if (name == "en-crypt") return "[encrypted content]";
  if (name == "en-media") {
    std::optional<std::string> hash = attr(conv.nodes[idx], "hash");
    if (!hash) return {};
    std::string h = to_lower(*hash);
    // The hash is noted before the resolver is asked, so the list also holds media that could not
    // be resolved. Lower-casing first makes "AB" and "ab" one entry; entries keep the order of
    // first use.
    if (std::find(conv.media_hashes.begin(), conv.media_hashes.end(), h) == conv.media_hashes.end())
      conv.media_hashes.push_back(h);
    std::optional<MediaRef> ref = conv.resolver ? conv.resolver(h) : std::nullopt;
    if (!ref) return {};
    std::string n = ref->name;
    // Square brackets could end the link label early, so "a[1].png" is written as "a(1).png".
    std::replace(n.begin(), n.end(), '[', '(');
    std::replace(n.begin(), n.end(), ']', ')');
    return std::string(ref->is_image ? "!" : "") + "[" + n + "](att:" + ref->id + ")";
  }
  if (name == "b" || name == "strong") out = wrap_mark(write_children_inline(conv, idx), "**", "**");
  else if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var")
    out = wrap_mark(write_children_inline(conv, idx), "*", "*");
  else if (name == "s" || name == "del" || name == "strike") out = wrap_mark(write_children_inline(conv, idx), "~~", "~~");
  else if (name == "u" || name == "ins") out = wrap_mark(write_children_inline(conv, idx), "<u>", "</u>");
  else if (name == "code" || name == "samp" || name == "tt" || name == "kbd") {
    std::string t;
    for (const HtmlChild& c : conv.nodes[idx].children) t += code_text(conv, c);
    // A code span is inline, so a break inside it becomes a space instead of splitting the
    // paragraph's line.
    t = replace_all(t, "\n", " ");
    // The writer's own code span: a fence longer than any backtick run inside.
    out = t.empty() ? std::string() : inline_md::write_code_span(t);
  } else if (name == "sub") out = "<sub>" + write_children_inline(conv, idx) + "</sub>";
  else if (name == "sup") out = "<sup>" + write_children_inline(conv, idx) + "</sup>";
  else out = write_children_inline(conv, idx);

  // Style marks go outside those of the name: an "i" with bold weight first gives "*a*", then
  // "***a***". Elements that returned above, such as links and images, do not get this far, so
  // their own style is not applied.
  const StyleMarks marks = style_marks(conv.nodes[idx]);
  if (marks.bold) out = wrap_mark(out, "**", "**");
  if (marks.italic) out = wrap_mark(out, "*", "*");
  if (marks.strike) out = wrap_mark(out, "~~", "~~");
  if (marks.underline) out = wrap_mark(out, "<u>", "</u>");
  return out;
}

// Normalises white space in two passes. The first shrinks runs of blanks other than "\n" to one
// space; the second removes the space on either side of a "\n" and relies on there being at most
// one. "a  \n  b" becomes "a \n b", then "a\nb".
std::string inline_text(HtmlConverter& conv, HtmlChildren children) {
  const std::string s = concat_children(conv, children);
  std::string collapsed;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\x0B' || c == '\x0C') {
      while (k + 1 < s.size() && (s[k + 1] == ' ' || s[k + 1] == '\t' || s[k + 1] == '\r' || s[k + 1] == '\x0B' ||
                                  s[k + 1] == '\x0C'))
        ++k;
      collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  std::string out;
  for (size_t k = 0; k < collapsed.size(); ++k) {
    if (collapsed[k] == ' ' && k + 1 < collapsed.size() && collapsed[k + 1] == '\n') continue;
    out += collapsed[k];
    if (collapsed[k] == '\n' && k + 1 < collapsed.size() && collapsed[k + 1] == ' ') ++k;
  }
  return out;
}

// Blocks.

bool is_code_block(const HtmlNode& node) {
  if (node.name == "pre") return true;
  // Without attributes there is no style to read, which spares the parsing for plain elements;
  // write_element asks this for many of its children.
  if (node.attrs.empty()) return false;
  static constexpr std::string_view kProps[] = {"--en-codeblock", "-en-codeblock"};
  std::optional<std::string_view> v[2];
  style_values(node, kProps, v);
  // When both spellings are present the first one decides, even if it says something other than
  // "true".
  if (v[0]) return *v[0] == "true";
  return v[1] && *v[1] == "true";
}

// Escapes a line that Markdown would otherwise read as a heading, quote, list item, fence, rule or
// heading underline: "# a" becomes "\# a". Markers that need a following blank are matched with
// it, so "#tag" and "3.14" stay as they are. g[1] is the indent, g[2] the marker and g[0] both
// together.
std::string escape_line_start(std::string_view line) {
  std::string_view g[3];
  if (!match_prefix(PW_RE("^([\\t\\n\\x0B\\x0C\\r ]*)(#{1,6}[\\t\\n\\x0B\\x0C\\r ]|>|[-+][\\t\\n\\x0B\\x0C\\r ]|[0-9]+[.)]"
                          "[\\t\\n\\x0B\\x0C\\r ]|```|~~~|-{3,}[\\t\\n\\x0B\\x0C\\r ]*\\z|={3,}[\\t\\n\\x0B\\x0C\\r ]*\\z)"),
                    line, g, 3))
    return std::string(line);
  std::string_view marker = g[2];
  if (marker == "```") {
    // A backtick run followed by more backticks on its line (a code span
    // such as ```a``b```) opens no fence; a backslash would break the span.
    std::string_view rest = line.substr(g[1].size());
    // If the line is nothing but backticks, the find gives npos and the minimum removes the whole
    // rest. No further backtick is then found, and the line goes on to be escaped as a fence.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('`')));
    if (rest.find('`') != std::string_view::npos) return std::string(line);
  }
  std::string escaped;
  std::string_view d[4];
  // A backslash before a digit escapes nothing in Markdown, so for numbers it goes before the
  // punctuation: "1. a" becomes "1\. a".
  if (match_full(PW_RE("^([0-9]+)([.)])([\\t\\n\\x0B\\x0C\\r ])\\z"), marker, d, 4))
    escaped = std::string(d[1]) + "\\" + std::string(d[2]) + std::string(d[3]);
  else
    escaped = "\\" + std::string(marker);
  return std::string(g[1]) + escaped + std::string(line.substr(g[0].size()));
}

// Turns the collected inline children into at most one non-block chunk and empties the run on each
// path, so the caller can go on filling it. Runs that come out blank, such as the white space
// between two blocks, add nothing.
void flush_inline(HtmlConverter& conv, std::vector<HtmlChild>& run, std::vector<MdChunk>& chunks) {
  if (run.empty()) return;
  std::string text = trim_spaces_tabs(inline_text(conv, run));
  run.clear();
  if (is_blank(text)) return;
  std::vector<std::string> lines = split_any_break(text);
  for (std::string& l : lines) l = escape_line_start(l);
  text = join_by(lines, "\n");
  text = std::move(md::checkbox_placeholder_lines({std::move(text)})[0]);
  text = join_by(md::checkbox_placeholder_lines(split_any_break(text)), "\n");
  // Placeholders are replaced last: real brackets inserted earlier would have been seen by the
  // line steps above.
  text = replace_all(text, "\x01 ", "[ ] ");
  text = replace_all(text, "\x01x", "[x] ");
  chunks.push_back({text, false});
}

// Puts a blank line between two chunks if either is a block, and a single break between two inline
// ones. Two "div" elements holding "a" and "b" thus become "a\nb", while two paragraphs become
// "a\n\nb".
std::string join_chunks(const std::vector<MdChunk>& chunks) {
  std::string out;
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (k) out += (chunks[k - 1].is_block || chunks[k].is_block) ? "\n\n" : "\n";
    out += chunks[k].text;
  }
  return out;
}

// Looks at direct children only, so cells of a table nested inside a cell do not join this row.
// Texts and other elements directly in the row are passed over.
std::vector<size_t> cell_nodes(const HtmlArena& arena, size_t row) {
  std::vector<size_t> out;
  for (const HtmlChild& c : arena[row].children)
    if (c.kind == HtmlChild::Element && (arena[c.element].name == "td" || arena[c.element].name == "th"))
      out.push_back(c.element);
  return out;
}

// Appends the rows in document order, going down through row groups and directly nested tables.
// Other children, such as a caption, are skipped. Each cell ends up as a single line of Markdown.
void collect_table_rows(HtmlConverter& conv, size_t element, std::vector<std::vector<std::string>>& rows) {
  DepthGuard guard(conv);
  if (guard.too_deep()) return;
  const HtmlChildren children = conv.nodes[element].children;
  for (const HtmlChild& c : children) {
    if (c.kind != HtmlChild::Element) continue;
    const std::string_view name = conv.nodes[c.element].name;
    if (name == "thead" || name == "tbody" || name == "tfoot" || name == "table") {
      collect_table_rows(conv, c.element, rows);
    } else if (name == "tr") {
      std::vector<std::string> row;
      for (size_t cell : cell_nodes(conv.nodes, c.element)) {
        // A cell may hold lists or paragraphs, so it is written as blocks first and flattened
        // below. "|" is escaped because it would start another cell, and a run of breaks becomes
        // one "<br>": "a\n\nb" gives "a<br>b".
        std::string text(trim(join_chunks(write_element(conv, conv.nodes[cell].children))));
        text = replace_all(text, "|", "\\|");
        std::string collapsed;
        for (size_t k = 0; k < text.size(); ++k) {
          if (text[k] == '\n') {
            while (k + 1 < text.size() && text[k + 1] == '\n') ++k;
            collapsed += "<br>";
          } else {
            collapsed += text[k];
          }
        }
        row.push_back(std::move(collapsed));
      }
      rows.push_back(std::move(row));
    }
  }
}

// Writes the list as one block chunk, or nullopt if no item came out, so that an empty list leaves
// no gap in the output.
std::optional<MdChunk> write_list(HtmlConverter& conv, size_t list) {
  const HtmlNode& node = conv.nodes[list];
  const bool numbered = node.name == "ol";
  const bool todo = style_value(node, "--en-todo") == std::optional<std::string>("true");
  // A missing or unreadable "start" leaves the count at 1; with "5" the items are numbered 5, 6
  // and so on. Nested lists directly inside the list do not use up a number.
  int64_t counter = 1;
  if (auto s = attr(node, "start"))
    if (auto v = signed_decimal(*s)) counter = *v;
  // Continuation lines and nested lists are indented by the width of "1. " or "- ", which keeps
  // them inside the item.
  const std::string cont = numbered ? "   " : "  ";
  std::vector<std::string> items;
  const HtmlChildren children = node.children;
  for (const HtmlChild& c : children) {
    // White space between the "li" tags would otherwise become items of its own.
    if (c.kind == HtmlChild::Text && is_blank(c.text())) continue;
    const std::string_view name = c.kind == HtmlChild::Element ? conv.nodes[c.element].name : std::string_view();
    if (name == "li") {
      std::vector<MdChunk> chunks = write_element(conv, conv.nodes[c.element].children);
      std::vector<std::string> texts;
      for (const MdChunk& ch : chunks) texts.push_back(ch.text);
      // Chunks are joined by single breaks here, not by join_chunks, so an item made of several
      // paragraphs stays compact.
      std::string text = trim_line_breaks(join_by(texts, "\n"));
      std::string marker = numbered ? std::to_string(counter++) + ". " : "- ";
      // A to-do list takes each state from the style of its "li". In other lists, text that
      // already begins with "- [" loses its first two characters, because the marker is put back
      // in front: "- [x] a" becomes "[x] a", then "- [x] a" again.
      if (todo)
        marker += style_value(conv.nodes[c.element], "--en-checked") == std::optional<std::string>("true") ? "[x] "
                                                                                                          : "[ ] ";
      else if (text.size() > 2 && text.rfind("- [", 0) == 0)
        text = text.substr(2);
      std::vector<std::string> lines = split_any_break(text);
      std::string item = marker + lines[0];
      indent_lines(lines, 1, cont, item);
      items.push_back(std::move(item));
    } else if (name == "ul" || name == "ol") {
      // This call goes from list to list without passing through write_element, so it has to count
      // its own depth.
      DepthGuard guard(conv);
      if (guard.too_deep()) continue;
      if (auto inner = write_list(conv, c.element)) {
        std::vector<std::string> lines = split_any_break(inner->text);
        for (std::string& l : lines)
          if (!l.empty()) l = cont + l;
        items.push_back(join_by(lines, "\n"));
      }
    } else {
      // Content placed in the list without an "li" still becomes an item; the single child is
      // handed over as a span of length one.
      std::string text(trim(inline_text(conv, HtmlChildren(&c, 1))));
      if (text.empty()) continue;
      items.push_back((numbered ? std::to_string(counter++) + ". " : "- ") + text);
    }
  }
  if (items.empty()) return std::nullopt;
  return MdChunk{join_by(items, "\n"), true};
}

// Gathers neighbouring inline children in `run` and writes them as one chunk when a block child or
// the end is reached. This keeps a sentence with marks and links together.
std::vector<MdChunk> write_element(HtmlConverter& conv, HtmlChildren children) {
  std::vector<MdChunk> chunks;
  std::vector<HtmlChild> run;
  DepthGuard guard(conv);
  for (const HtmlChild& c : children) {
    if (c.kind == HtmlChild::Text || (!is_block_name(conv.nodes[c.element].name) && !is_code_block(conv.nodes[c.element]))) {
      run.push_back(c);
      continue;
    }
    // The pending inline content precedes this block in the document, so it must be written before
    // the block adds its chunk.
    flush_inline(conv, run, chunks);
    const size_t idx = c.element;
    const std::string_view name = conv.nodes[idx].name;
    if (guard.too_deep()) {
      std::string t(trim(descendant_text(conv.nodes, idx)));
      if (!t.empty()) chunks.push_back({escape_text(t), true});
      continue;
    }
    // Tested before the names, since a "div" or another element may be a code block by its style
    // alone.
    if (is_code_block(conv.nodes[idx])) {
      std::string code = code_text(conv, c);
      while (!code.empty() && code.back() == '\n') code.pop_back();
      chunks.push_back({"```\n" + code + "\n```", true});
    } else if (name == "p") {
      std::string t = join_chunks(write_element(conv, conv.nodes[idx].children));
      if (!is_blank(t)) chunks.push_back({t, true});
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      // A heading has to fit on one line, so breaks inside it become spaces. The digit in the name
      // gives the number of "#" signs: "h3" writes "### ".
      std::string t(trim(replace_all(inline_text(conv, conv.nodes[idx].children), "\n", " ")));
      if (!t.empty()) chunks.push_back({std::string(static_cast<size_t>(name[1] - '0'), '#') + " " + t, true});
    } else if (name == "hr") {
      chunks.push_back({"---", true});
    } else if (name == "ul" || name == "ol") {
      if (auto l = write_list(conv, idx)) chunks.push_back(std::move(*l));
    } else if (name == "table") {
      std::vector<std::vector<std::string>> rows;
      collect_table_rows(conv, idx, rows);
      if (rows.empty()) continue;
      // The widest row sets the number of columns and shorter rows are filled up with empty cells.
      // Starting from 1 keeps the separator line well formed even when no row has a cell.
      size_t cols = 1;
      for (const auto& r : rows) cols = std::max(cols, r.size());
      for (auto& r : rows) r.resize(cols);
      std::string out;
      // A Markdown table needs a header, so the first row serves as one whether its cells are "th"
      // or "td". For two columns the separator built below is "| --- | --- |".
      write_table_row(out, rows[0]);
      out += '|';
      for (size_t k = 0; k < cols; ++k) out += k ? "| --- " : " --- ";
      out += "|\n";
      for (size_t k = 1; k < rows.size(); ++k) write_table_row(out, rows[k]);
      while (!out.empty() && out.back() == '\n') out.pop_back();
      chunks.push_back({out, true});
    } else if (name == "blockquote") {
      std::string t = join_chunks(write_element(conv, conv.nodes[idx].children));
      if (is_blank(t)) continue;
      std::vector<std::string> lines = split_any_break(t);
      // Empty lines get a ">" as well; a bare empty line would end the quote and split it in two.
      for (std::string& l : lines) l = l.empty() ? ">" : "> " + l;
      chunks.push_back({join_by(lines, "\n"), true});
    } else {
      std::vector<MdChunk> inner = write_element(conv, conv.nodes[idx].children);
      // A lone chunk is passed up with its is_block flag unchanged, so wrapping text in several
      // "div" elements adds no blank lines.
      if (inner.size() == 1) {
        chunks.push_back(std::move(inner[0]));
      } else if (!inner.empty()) {
        bool block = std::any_of(inner.begin(), inner.end(), [](const MdChunk& m) { return m.is_block; });
        chunks.push_back({join_chunks(inner), block});
      } else {
        // A container with only a "br" is how blank lines are often written. The empty inline
        // chunk makes join_chunks add one more break: "a", "" and "b" become "a\n\nb".
        for (const HtmlChild& k : conv.nodes[idx].children)
          if (k.kind == HtmlChild::Element && conv.nodes[k.element].name == "br") {
            chunks.push_back({"", false});
            break;
          }
      }
    }
  }
  // Inline content after the last block is still waiting in the run.
  flush_inline(conv, run, chunks);
  return chunks;
}

// Drops spaces and tabs that stand before a line break and shortens unbroken runs of breaks to
// two. Blanks elsewhere, including indents, are copied as they are.
std::string tidy_breaks(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == ' ' || text[k] == '\t') {
      size_t e = k;
      while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
      if (e < text.size() && text[e] == '\n') {
        // Steps to the last blank, so that the loop's own increment lands on the line break, which
        // is then handled as part of its run.
        k = e - 1;
        continue;
      }
      cleaned.append(text, k, e - k);
      k = e - 1;
      continue;
    }
    if (text[k] == '\n') {
      size_t e = k;
      while (e < text.size() && text[e] == '\n') ++e;
      cleaned.append(std::min<size_t>(e - k, 2), '\n');
      k = e - 1;
      continue;
    }
    cleaned += text[k];
  }
  return cleaned;
}

// Parses into the converter's arena, replacing the tree held there, so views into the former tree
// must not be used afterwards. media_hashes is not cleared here: hashes from several calls on one
// converter add up.
std::string html_to_markdown(HtmlConverter& conv, std::string_view html) {
  conv.nodes = parse_html(html);
  // Starts at the first "en-note", else the first "body", else node 0, so fragments without either
  // are written in full.
  size_t root = 0;
  if (auto n = conv.nodes.first_named("en-note")) root = *n;
  else if (auto b = conv.nodes.first_named("body")) root = *b;
  std::string text = join_chunks(write_element(conv, conv.nodes[root].children));
  const std::string cleaned = tidy_breaks(text);
  return trim_line_breaks(cleaned);
}

}  // namespace plumwick::io::html
