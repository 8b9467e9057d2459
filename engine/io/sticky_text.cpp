/*
 * Turns a page's blocks into indented text lines and, for the reader, turns buffered text with
 * mark flags into runs. The walk starts at one block and visits parents before their children:
 * simple types get their line here from the inline text, the others pass through the Markdown
 * writer. Lines are appended to the caller's list, and an id the view does not hold is passed
 * over.
 */
#include "engine/io/sticky_text.h"

#include "crdt/block_records.h"
#include "engine/io/from_blocks.h"
#include "engine/io/text.h"

namespace plumwick::sticky {

namespace {

// Only the value true counts; a mark that is present with another value is off.
bool mark_on(const Run& r, const char* name) {
  auto it = r.marks.find(name);
  return it != r.marks.end() && it->second == json::Value(true);
}

// A record through the Markdown writer (line mode, tight), one line per
// output line, each behind the indent.
void render_record(const BlockRecord& record, const std::string& indent, std::vector<std::string>& lines) {
  std::string md = io::from_blocks::blocks_to_markdown(io::from_blocks::MarkdownContext{}, {record}, "", true);
  while (!md.empty() && md.back() == '\n') md.pop_back();
  std::size_t start = 0;
  // The body runs at least once, so a record that renders to nothing still gives one line, made of
  // the indent alone.
  for (;;) {
    const std::size_t nl = md.find('\n', start);
    lines.push_back(indent + md.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string inline_text(const RichText& text) {
  bool bold = false, italic = false, strike = false, underline = false;
  std::string out;
  for (const Run& r : text) {
    const bool b = mark_on(r, "bold"), i = mark_on(r, "italic"), s = mark_on(r, "strike"),
               u = mark_on(r, "underline");
    if (underline && !u) out += "</u>";
    if (strike != s) out += "~~";
    if (bold != b) out += "**";
    if (italic != i) out += "*";
    if (!underline && u) out += "<u>";
    bold = b;
    italic = i;
    strike = s;
    underline = u;
    if (r.is_embed) continue;
    for (std::size_t k = 0; k < r.text.size(); ++k) {
      // U+FFFC takes three bytes in UTF-8: two are skipped here and the third by the loop's own
      // step.
      if (r.text.compare(k, 3, "\xEF\xBF\xBC") == 0) {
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
    // Points at the argument or at an id inside `view`, so neither may change during the walk.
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
    const std::string indent(2 * item.depth, ' ');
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
      const bool checked = it != b.attrs.end() && it->second == json::Value(true);
      line = indent + "- [" + (checked ? "x" : " ") + "] " + text;
    } else {
      // The writer renders the whole record, so the children of such a block are not pushed on the
      // stack.
      const BlockRecord record =
          b.type == "table" ? rich_text::table_record(view, b) : rich_text::block_record(view, b);
      render_record(record, indent, lines);
      continue;
    }
    lines.push_back(std::move(line));
    // Pushed in reverse, so that the first child is popped first and the lines keep the page's
    // order.
    for (auto k = b.kids.rbegin(); k != b.kids.rend(); ++k) stack.push_back({&*k, item.depth + 1});
  }
}

void push_marked_text(std::string& buffer, MarkFlags flags, RichText& runs) {
  if (buffer.empty()) return;
  MarkMap marks;
  static constexpr const char* kNames[] = {"bold", "italic", "underline", "strike"};
  // The order of kNames is the order of the flag bytes: 0x00010001 has bytes 0 and 2 set and gives
  // bold and underline.
  for (int i = 0; i < 4; ++i)
    if ((flags >> (8 * i)) & 1u) marks.emplace(kNames[i], json::Value(true));
  runs.push_back(Run::text_run(std::move(buffer), std::move(marks)));
  // A moved-from string has an unspecified value, so it is emptied explicitly for the next run.
  buffer.clear();
}

}  // namespace plumwick::sticky
