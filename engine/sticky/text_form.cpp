/*
 * Turns a page into the plain text of a note and reads such text back. Outwards, note_text puts
 * the title before the lines of page_lines, which walks the blocks through block_lines and their
 * marks through inline_text. Inwards, parse_note splits the text into a title and lines, and
 * parse_line and parse_inline make a block of one line and marked runs of its text. The way back
 * is not exact: an indented line returns as a paragraph with its spaces, and each heading becomes
 * an h3.
 */
#include "engine/sticky/text_form.h"

#include <algorithm>

#include "engine/io/from_blocks.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::sticky {

namespace {

// A mark is on with any value but null and false.
bool mark_on(const Run& r, const char* name) {
  auto it = r.marks.find(name);
  return it != r.marks.end() && !it->second.is_null() && it->second != json::Value(false);
}

// One byte for each mark, with its lowest bit as the switch. push_marked_text finds the names by
// byte number, so its table has to keep this order.
constexpr MarkFlags kBold = 1u, kItalic = 1u << 8, kUnderline = 1u << 16, kStrike = 1u << 24;

// Blocks nested deeper are written at this level, as the Markdown writer
// does: the text grows with the page, not with the square of its depth.
constexpr std::size_t kMaxIndentLevels = 100;

// substr cuts at the end of `s`, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A record through the Markdown writer (line mode, tight), one line per
// output line, each behind the indent.
void render_record(const BlockRecord& record, const std::string& indent, std::vector<std::string>& lines) {
  std::string md = io::from_blocks::blocks_to_markdown(io::from_blocks::MarkdownContext{}, {record}, "", true);
  while (!md.empty() && md.back() == '\n') md.pop_back();
  // An empty result still gives one line, the bare indent, because the loop pushes before it
  // checks for the end.
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = md.find('\n', start);
    lines.push_back(indent + md.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

ParsedNote parse_note(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" right before "\n" is dropped; a lone one stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    t += text[i];
  }
  ParsedNote note;
  if (t.empty()) return note;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = t.find('\n', start);
    lines.push_back(t.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // A view into the first element. The list case moves the vector and returns at once, and the
  // last step moves only the elements after the first, so the view is not read after a move.
  const std::string_view first = lines.front();
  if (first.size() >= 2 && (starts(first, "- ") || starts(first, "* "))) {
    note.lines = std::move(lines);
    return note;
  }
  std::string_view head = first;
  // "# " alone gives an empty title, while a lone "#" is kept as the title.
  if (head.size() > 1 && starts(head, "# ")) head.remove_prefix(2);
  note.title = std::string(utf::trim_white_space(rich_text::plain_text(parse_inline(head))));
  note.lines.assign(std::make_move_iterator(lines.begin() + 1), std::make_move_iterator(lines.end()));
  return note;
}

BlockRecord parse_line(std::string_view line) {
  // To-dos are tested before list items, because "- " would match them too and leave "[ ] " in the
  // text.
  if (line.size() >= 6 && starts(line, "- [ ] "))
    return BlockRecord("todo", parse_inline(line.substr(6))).with_attr("checked", false);
  if (line.size() >= 6 && (starts(line, "- [x] ") || starts(line, "- [X] ")))
    return BlockRecord("todo", parse_inline(line.substr(6))).with_attr("checked", true);
  if (starts(line, "- ") || starts(line, "* ")) return BlockRecord("ul", parse_inline(line.substr(2)));
  if (starts(line, "# ")) return BlockRecord("h3", parse_inline(line.substr(2)));
  return BlockRecord("p", parse_inline(line));
}

// Delimiters only switch flags and need no partner: in "1*2" the asterisk disappears and "2" is
// italic to the end.
RichText parse_inline(std::string_view text) {
  RichText runs;
  std::string pending;
  MarkFlags flags = 0;
  std::size_t i = 0;
  const auto set = [&](MarkFlags next, std::size_t width) {
    // The text gathered so far belongs to the old flags, so it is pushed before they change: "a
    // **b**" gives "a " unmarked, then "b" in bold.
    push_marked_text(pending, flags, runs);
    flags = next;
    i += width;
  };
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // Has to come before the single "*", or "**" would switch italic on and off again.
    if (starts(rest, "**")) {
      set(flags ^ kBold, 2);
    } else if (starts(rest, "~~")) {
      set(flags ^ kStrike, 2);
    } else if (starts(rest, "<u>")) {
      set(flags | kUnderline, 3);
    } else if (starts(rest, "</u>")) {
      set(flags & ~kUnderline, 4);
    } else if (rest.front() == '*') {
      set(flags ^ kItalic, 1);
    } else {
      // Delimiters are ASCII, so no UTF-8 character is ever split here.
      pending += rest.front();
      ++i;
    }
  }
  push_marked_text(pending, flags, runs);
  return runs;
}

PageLines page_lines(const PageMeta& view) {
  PageLines out;
  for (std::size_t pos = 0; pos < view.roots.size(); ++pos) {
    const std::size_t before = out.lines.size();
    block_lines(view, view.roots[pos], 0, out.lines);
    // A block that gives no line gets an empty one, so each top-level block has at least one line
    // to be matched by.
    if (out.lines.size() == before) out.lines.emplace_back();
    // Fills only the new entries: after a first block of one line and a second of two, the list is
    // 0, 1, 1.
    out.block.resize(out.lines.size(), pos);
  }
  return out;
}

std::string note_text(const PageMeta& view) {
  std::string title = rich_text::plain_text(view.title);
  std::replace(title.begin(), title.end(), '\n', ' ');
  const PageLines body = page_lines(view);
  std::string out;
  // Without body lines even a blank title is written, as it is the only text there is.
  const bool with_title = body.lines.empty() || !utf::trim_white_space(title).empty();
  if (with_title) out = std::move(title);
  for (std::size_t k = 0; k < body.lines.size(); ++k) {
    // Without a title the first line must not begin with a newline, which would read back as an
    // empty title line.
    if (with_title || k > 0) out += '\n';
    out += body.lines[k];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string inline_text(const RichText& text) {
  bool bold = false, italic = false, strike = false, underline = false;
  std::string out;
  for (const Run& r : text) {
    const bool b = mark_on(r, "bold"), i = mark_on(r, "italic"), s = mark_on(r, "strike"),
               u = mark_on(r, "underline");
    // "</u>" goes before the other signs and "<u>" after them, which keeps the tags innermost
    // where marks change together.
    if (underline && !u) out += "</u>";
    if (strike != s) out += "~~";
    if (bold != b) out += "**";
    if (italic != i) out += "*";
    if (!underline && u) out += "<u>";
    bold = b;
    italic = i;
    strike = s;
    underline = u;
    // Skipped only after the marks were compared, so the signs an embed's marks open or close are
    // still written.
    if (r.is_embed) continue;
    for (std::size_t k = 0; k < r.text.size(); ++k) {
      if (r.text.compare(k, 3, "\xEF\xBF\xBC") == 0) {
        // The character takes three bytes; the loop's own step passes the third.
        k += 2;
      } else if (r.text[k] == '\n') {
        out += ' ';
      } else {
        out += r.text[k];
      }
    }
  }
  if (underline) out += "</u>";
  if (strike) out += "~~";
  if (bold) out += "**";
  if (italic) out += "*";
  return out;
}

void block_lines(const PageMeta& view, const std::string& id, std::size_t depth, std::vector<std::string>& lines) {
  // Nesting comes from the page's own tree, which peers shape: walk it with
  // an explicit stack.
  struct Item {
    // Points into the view, or at the caller's id for the first item, so the view must not change
    // during the walk.
    const std::string* id;
    std::size_t depth;
  };
  std::vector<Item> stack{{&id, depth}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    auto found = view.blocks.find(*item.id);
    if (found == view.blocks.end()) continue;
    const BlockView& b = found->second;
    const std::string indent(2 * std::min(item.depth, kMaxIndentLevels), ' ');
    const std::string text = b.text ? inline_text(*b.text) : std::string();
    std::string line;
    if (b.type == "p") {
      line = indent + text;
    } else if (b.type == "ul") {
      line = indent + "- " + text;
    } else if (b.type == "h1" || b.type == "h2" || b.type == "h3") {
      line = indent + "# " + text;
    } else if (b.type == "todo") {
      auto it = b.attrs.find("checked");
      // Stricter than for marks: only the boolean true ticks the box, not a string such as "true".
      const bool checked = it != b.attrs.end() && it->second == json::Value(true);
      line = indent + "- [" + (checked ? "x" : " ") + "] " + text;
    } else {
      const BlockRecord record =
          b.type == "table" ? rich_text::table_record(view, b) : rich_text::block_record(view, b);
      render_record(record, indent, lines);
      // The writer has already rendered the children with the record; pushing them too would write
      // them twice.
      continue;
    }
    lines.push_back(std::move(line));
    // Pushed last to first, so the first child is popped next and the lines keep the order of the
    // page.
    for (auto k = b.kids.rbegin(); k != b.kids.rend(); ++k) stack.push_back({&*k, item.depth + 1});
  }
}

void push_marked_text(std::string& buffer, MarkFlags flags, RichText& runs) {
  if (buffer.empty()) return;
  MarkMap marks;
  static constexpr const char* kNames[] = {"bold", "italic", "underline", "strike"};
  // The shift brings each mark's byte down to bit 0: strike, bit 24, is read at i = 3.
  for (int i = 0; i < 4; ++i)
    if ((flags >> (8 * i)) & 1u) marks.emplace(kNames[i], json::Value(true));
  runs.push_back(Run::text_run(std::move(buffer), std::move(marks)));
  // A moved-from string has no specified content, so it is emptied before the caller gathers more
  // text in it.
  buffer.clear();
}

}  // namespace plumwick::sticky
