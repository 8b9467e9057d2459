// Blocks to Markdown in export and line mode, and pipe tables.
#include "engine/io/from_blocks.h"

#include <algorithm>

#include "crdt/page/blocks.h"
#include "engine/io/md_text.h"
#include "engine/io/text.h"

namespace plumwick::io::from_blocks {

namespace {

// A missing attribute and one that is not a string look the same to callers: both give nullopt.
std::optional<std::string> attr_text(const BlockRecord& b, const char* name) {
  auto it = b.a.find(name);
  if (it == b.a.end()) return std::nullopt;
  if (auto s = it->second.as_string()) return std::string(*s);
  return std::nullopt;
}

// Only the boolean true counts; a string "true" or a number does not.
bool attr_true(const BlockRecord& b, const char* name) {
  auto it = b.a.find(name);
  return it != b.a.end() && it->second.as_bool() == std::optional<bool>(true);
}

std::string plain(const BlockRecord& b) { return b.text ? rich_text::plain_text(*b.text) : std::string(); }

bool is_list_type(std::string_view t) { return t == "ul" || t == "ol" || t == "todo"; }

// Blocks below this many levels of nesting are written as siblings of the
// deepest level, in document order: a page of any depth is written with a
// short stack.
constexpr size_t kMaxWrittenDepth = 100;

// The text of one call, written once from the start: a nested text that an
// enclosing block indents or quotes line by line is written straight into
// the text, each of its lines behind the prefixes of every enclosing level,
// added once when the line gets its first character or ends. An empty line
// stays empty behind an indent and becomes ">" behind a quote mark.
class MarkdownWriter {
 public:
  explicit MarkdownWriter(const MarkdownContext& ctx) : ctx(ctx) {}

  // Held by reference: the context has to outlive the writer.
  const MarkdownContext& ctx;
  size_t depth = 0;  // calls of `write_block_list` open

  // Takes text in pieces of any size, since line_start_ carries over between calls. Under
  // push_indent("  ") the text "a\n\nb" comes out as "  a\n\n  b"; under push_quote("") it comes
  // out as "> a\n>\n> b".
  void text(std::string_view s) {
    for (size_t start = 0;;) {
      const size_t end = std::min(s.find('\n', start), s.size());
      if (end > start) {
        if (line_start_) out_.append(prefix_, 0, levels_.back().full);
        line_start_ = false;
        out_.append(s, start, end - start);
      }
      // A piece that ends in a line feed leaves the new line open and without a prefix, so a level
      // pushed or popped next still decides how that line begins.
      if (end == s.size()) return;
      if (line_start_ && levels_.back().empty != kStaysEmpty) out_.append(prefix_, 0, levels_.back().empty);
      out_ += '\n';
      line_start_ = true;
      start = end + 1;
    }
  }
  // Until `pop`, each line gets `prefix` unless empty.
  void push_indent(std::string_view prefix) {
    prefix_ += prefix;
    // The empty length is inherited: a blank line inside an indent inside a quote still gets the
    // quote's ">". The enclosing prefix is a leading part of prefix_, so the old length stays
    // right as prefix_ grows.
    levels_.push_back({prefix_.size(), levels_.back().empty, false});
  }
  // Until `pop`, each line gets `indent` and "> ", an empty one `indent` and ">".
  void push_quote(std::string_view indent) {
    prefix_ += indent;
    prefix_ += "> ";
    // One byte less than the full prefix drops the space after ">" on empty lines.
    levels_.push_back({prefix_.size(), prefix_.size() - 1, true});
  }
  // Pairs with one push_indent or push_quote; the bottom level must stay, because text reads
  // levels_.back() without a check.
  void pop() {
    const Level top = levels_.back();
    // A last line left empty is quoted now; behind an indent it stays the
    // enclosing level's to finish.
    if (line_start_ && top.quote) {
      out_.append(prefix_, 0, top.empty);
      // The line now has its quote mark, so the enclosing level must not put its own prefix after
      // it.
      line_start_ = false;
    }
    levels_.pop_back();
    prefix_.resize(levels_.back().full);
  }
  // Moves the text out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  static constexpr size_t kStaysEmpty = std::string::npos;
  struct Level {
    size_t full;   // the prefix of a line with text: the first `full` bytes of `prefix_`
    size_t empty;  // the same for an empty line, or kStaysEmpty
    bool quote;
  };
  std::string out_;
  std::string prefix_;
  // The bottom level has no prefix and leaves empty lines empty, so text needs no special case
  // outside any indent or quote.
  std::vector<Level> levels_{{0, kStaysEmpty, false}};
  bool line_start_ = true;  // nothing written yet on the current line
};

void write_block_list(MarkdownWriter& w, const std::vector<BlockRecord>& blocks, std::string_view indent, bool tight);
void write_one_block(MarkdownWriter& w, const BlockRecord& b, std::string_view indent, bool ordered, int64_t number);
void write_details_into(MarkdownWriter& w, std::string_view summary, const std::vector<BlockRecord>& children);

// The blocks of `list` and all their descendants in document order, each
// without its children (a table keeps its rows).
std::vector<BlockRecord> flattened(const std::vector<BlockRecord>& list) {
  std::vector<BlockRecord> out;
  std::vector<std::pair<const std::vector<BlockRecord>*, size_t>> open{{&list, 0}};
  while (!open.empty()) {
    auto& [kids, next] = open.back();
    if (next == kids->size()) {
      open.pop_back();
      continue;
    }
    // The position moves on before the emplace_back below, which may reallocate the stack and
    // leave the names kids and next dangling. b refers to the input records and stays valid.
    const BlockRecord& b = (*kids)[next++];
    if (b.kids.empty() || b.t == "table") {
      out.push_back(b);
      continue;
    }
    // Copied field by field to leave the children out: copying b whole would copy its subtree at
    // each level.
    BlockRecord& head = out.emplace_back(b.t, b.text);
    head.c = b.c;
    head.cols = b.cols;
    head.cells = b.cells;
    head.a = b.a;
    open.emplace_back(&b.kids, 0);
  }
  return out;
}

// A paragraph with children is not empty even without text, since skipping it would lose them.
bool is_empty_paragraph(const BlockRecord& b) {
  return b.t == "p" && b.kids.empty() && (!b.text || rich_text::element_count(*b.text).value == 0);
}

// Gives one piece more than there are line feeds: "" gives one empty piece, and "a\n" gives "a"
// and "".
std::vector<std::string> split_lf(std::string_view s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string line_marker(const blocks::Line& line) {
  // The quote mark comes before the indent. A caller that wants the indent first puts it into
  // line.quote and clears line.indent, as text_line does for export.
  std::string m = line.quote + line.indent;
  switch (line.kind) {
    case blocks::LineKind::paragraph:
      break;
    case blocks::LineKind::heading:
      m += std::string(std::clamp<uint32_t>(line.level, 1, 6), '#') + " ";
      break;
    case blocks::LineKind::bullet:
      m += std::string(1, line.bullet) + " ";
      break;
    case blocks::LineKind::ordered:
      m += std::to_string(line.number.value_or(1)) + line.delimiter + " ";
      break;
    case blocks::LineKind::task:
      if (line.number) m += std::to_string(*line.number) + line.delimiter;
      else m += line.bullet;
      m += " ";
      m += line.checked ? "[x] " : "[ ] ";
      break;
  }
  return m;
}

// Writes a block whose text sits on a marked line, then its children below it. The marker is built
// as a blocks::Line, and the width of the children's indent depends on the type, the mode and the
// digits of the number.
void text_line(MarkdownWriter& w, const BlockRecord& b, std::string_view indent, bool ordered, int64_t number) {
  const MarkdownContext& ctx = w.ctx;
  std::string content;
  if (ctx.export_mode) {
    std::string inl = block_inline_text(ctx, b);
    size_t k = 0;
    // Markdown drops or reinterprets blanks at the start of a line, so leading ones are written as
    // character references: "  a" becomes "&#32;&#32;a". Blanks further in are left alone.
    while (k < inl.size() && (inl[k] == ' ' || inl[k] == '\t')) {
      content += inl[k] == ' ' ? "&#32;" : "&#9;";
      ++k;
    }
    content += inl.substr(k);
  } else {
    content = bridge::rich_text_json_to_markdown(b.text ? *b.text : RichText{}, *ctx.resolver, false);
  }
  blocks::Line line;
  line.indent = std::string(indent);
  if (b.t == "p") {
    line.kind = blocks::LineKind::paragraph;
  } else if (b.t == "h1" || b.t == "h2" || b.t == "h3") {
    line.kind = blocks::LineKind::heading;
    line.level = static_cast<uint32_t>(b.t[1] - '0');
  } else if (b.t == "ul") {
    line.kind = blocks::LineKind::bullet;
  } else if (b.t == "ol") {
    line.kind = blocks::LineKind::ordered;
    // The number is used only when the caller says the item is ordered; otherwise the item is
    // written as 1.
    line.number = ordered ? number : 1;
  } else if (b.t == "todo") {
    line.kind = blocks::LineKind::task;
    line.checked = attr_true(b, "checked");
  } else {  // quote
    line.kind = blocks::LineKind::paragraph;
    if (ctx.export_mode) {
      // In export the indent goes before the mark, so a quote nested in a list item reads as part
      // of that item.
      line.quote = std::string(indent) + "> ";
      line.indent.clear();
    } else {
      line.quote = "> ";
    }
  }
  line.marker = line_marker(line);
  w.text(blocks::write_line(line, content));
  if (b.kids.empty()) return;
  // Ends the block's own line before a quote level is pushed, so that the first child starts on a
  // fresh line and receives the quote prefix.
  w.text("\n");
  if (b.t == "quote" && ctx.export_mode) {
    // Each line of the children (a final empty one too) behind a quote mark.
    w.push_quote(indent);
    // Passes no indent, since the quote level already holds it; passing it again would indent the
    // children twice.
    write_block_list(w, b.kids, "", false);
    w.pop();
    return;
  }
  size_t n;
  const size_t digits = std::to_string(ordered ? number : 1).size();
  if (is_list_type(b.t)) {
    // Children have to start at or past the item's text. "1. " needs three columns and gets the
    // minimum of 4, while "100. " needs five: 3 digits + 2 = 5.
    if (ctx.export_mode) n = std::max<size_t>(4, b.t == "ol" ? digits + 2 : 2);
    else n = b.t == "ol" ? std::min<size_t>(2 + digits, 4) : 2;
  } else {
    n = ctx.export_mode ? 4 : 2;
  }
  write_block_list(w, b.kids, std::string(indent) + std::string(n, ' '), true);
}

// The indent is pushed on the writer, so everything inside, children included, is written with an
// empty indent of its own.
void aside(MarkdownWriter& w, const BlockRecord& b, std::string_view indent) {
  w.push_indent(indent);
  w.text("<aside>\n");
  auto it = b.a.find("icon");
  if (it != b.a.end())
    if (const json::Value* e = it->second.find("emoji"); e && e->is_string()) {
      w.text(*e->as_string());
      w.text(" ");
    }
  w.text(block_inline_text(w.ctx, b));
  // The blank line ends the HTML block that the tag opened, so what follows is read as Markdown
  // again.
  w.text("\n\n");
  if (!b.kids.empty()) {
    write_block_list(w, b.kids, "", !w.ctx.export_mode);
    w.text("\n\n");
  }
  w.text("</aside>");
  w.pop();
}

// The fence has to be longer than any line of the code made only of backticks, which would
// otherwise close it early. Code with the lines "```" and "`````" raises the length from 3 to 4
// and then to 6.
std::string fenced_code(const MarkdownContext& ctx, const BlockRecord& b, std::string_view indent) {
  const std::string code = plain(b);
  size_t fence_len = 3;
  for (const std::string& l : split_lf(code)) {
    std::string_view tl = trim(l);
    if (!tl.empty() && tl.size() >= fence_len && tl.find_first_not_of('`') == std::string_view::npos)
      fence_len = tl.size() + 1;
  }
  const std::string fence(fence_len, '`');
  std::string out = std::string(indent) + fence + attr_text(b, "lang").value_or("") + "\n";
  // In line mode only the fences take the indent; the code is written as it is stored.
  out += ctx.export_mode ? indent_lines(code, indent) : code;
  out += "\n" + std::string(indent) + fence;
  return out;
}

std::string link_line(std::string_view indent, std::string_view label, std::string_view dest, bool image) {
  return std::string(indent) + (image ? "![" : "[") + bridge::label_to_markdown(label) + "](" +
         bridge::link_destination(dest) + ")";
}

// The caller pushes any indent first: the tags and children are written from column zero of the
// current level. The blank line after the summary lets the children be read as Markdown instead of
// raw HTML.
void write_details_into(MarkdownWriter& w, std::string_view summary, const std::vector<BlockRecord>& children) {
  w.text("<details>\n<summary>");
  w.text(summary);
  w.text("</summary>\n\n");
  if (!children.empty()) {
    write_block_list(w, children, "", !w.ctx.export_mode);
    w.text("\n\n");
  }
  w.text("</details>");
}

// Writes one block without a line feed after it; write_block_list puts the separators between
// blocks. Types that need their lines prefixed either push a level on the writer or pass finished
// text through indent_lines.
void write_one_block(MarkdownWriter& w, const BlockRecord& b, std::string_view indent, bool ordered, int64_t number) {
  const MarkdownContext& ctx = w.ctx;
  const std::string& t = b.t;
  const bool heading = t == "h1" || t == "h2" || t == "h3";
  // Checked before the text types, which would otherwise take the heading and write it without its
  // details element. The "#" marks stay in the summary to keep the level: an h2 gives "## " and
  // its text.
  if (heading && attr_true(b, "toggle")) {
    std::string summary = std::string(static_cast<size_t>(t[1] - '0'), '#') + " " + block_inline_text(ctx, b);
    w.push_indent(indent);
    write_details_into(w, summary, b.kids);
    w.pop();
    return;
  }
  if (t == "p" || t == "ul" || t == "ol" || t == "todo" || t == "quote" || heading)
    return text_line(w, b, indent, ordered, number);
  if (t == "toggle") {
    w.push_indent(indent);
    // The summary carries no marker of its own, so its text goes through escape_line_start; a
    // toggle heading's summary already begins with "#".
    write_details_into(w, blocks::escape_line_start(block_inline_text(ctx, b)), b.kids);
    w.pop();
    return;
  }
  if (t == "callout") return aside(w, b, indent);
  if (t == "code") return w.text(fenced_code(ctx, b, indent));
  if (t == "equation") return w.text(indent_lines("$$\n" + attr_text(b, "tex").value_or("") + "\n$$", indent));
  if (t == "divider") return w.text(std::string(indent) + "---");
  if (t == "raw") return w.text(indent_lines(plain(b), indent));
  if (t == "table") return w.text(indent_lines(write_table(ctx, b), indent));
  const std::optional<std::string> att = attr_text(b, "att");
  if (t == "bookmark") {
    auto url = attr_text(b, "url");
    // Without an address there is nothing to link to, so the block falls back to its inline text.
    if (!url) return w.text(std::string(indent) + block_inline_text(ctx, b));
    auto title = attr_text(b, "title");
    return w.text(link_line(indent, title && !is_blank(*title) ? *title : *url, *url, false));
  }
  if (t == "page_link" || t == "child_page" || t == "child_db") {
    auto id = attr_text(b, "page");
    // The page id wins when both are present. With neither, nothing is written for the block.
    if (!id) id = attr_text(b, "db");
    if (!id) return;
    auto title = ctx.resolver->page_title(*id);
    return w.text(
        link_line(indent, title && !is_blank(*title) ? *title : "Untitled", ctx.resolver->page_target(*id), false));
  }
  if (t == "image") {
    // An attachment takes precedence over a url attribute, which is read only when att is absent.
    std::optional<std::string> src = att ? ctx.resolver->attachment_target(*att) : attr_text(b, "url");
    if (!src) return w.text(std::string(indent) + block_inline_text(ctx, b));
    return w.text(link_line(indent, plain(b), *src, true));
  }
  if (t == "file" || t == "audio") {
    std::string label = plain(b);
    // A link with a blank label would show nothing to click, so the attachment's name stands in,
    // and failing that the type itself, "file" or "audio".
    if (is_blank(label)) {
      std::optional<std::string> name = att ? ctx.resolver->attachment_name(*att) : std::nullopt;
      label = name ? *name : t;
    }
    std::string out =
        att ? link_line(indent, label, ctx.resolver->attachment_target(*att), false)
            : std::string(indent) + block_inline_text(ctx, b);
    if (t == "audio") {
      auto transcript = attr_text(b, "transcript");
      if (transcript && !is_blank(*transcript)) {
        out += ctx.export_mode ? "\n\n" : "\n";
        // The transcript is trimmed first, so blank lines at its ends do not become empty quote
        // lines.
        const std::vector<std::string> quoted = md::quote_lines(split_any_break(trim(*transcript)), indent);
        for (size_t k = 0; k < quoted.size(); ++k) out += (k ? "\n" : "") + quoted[k];
      }
    }
    return w.text(out);
  }
  if (t == "column") return write_block_list(w, b.kids, indent, !ctx.export_mode);
  // Columns have no Markdown form: the contents of all columns are joined into one list in order.
  // Joining them before writing lets separators and list numbers run across the column borders.
  if (t == "columns") {
    std::vector<BlockRecord> flat;
    for (const BlockRecord& kid : b.kids) {
      if (kid.t == "column") flat.insert(flat.end(), kid.kids.begin(), kid.kids.end());
      else flat.push_back(kid);
    }
    return write_block_list(w, flat, indent, !ctx.export_mode);
  }
  // Any other type.
  bool wrote = false;
  if (b.text) {
    const std::string line = std::string(indent) + block_inline_text(ctx, b);
    w.text(line);
    // An empty line leaves the output untouched, so no separator is due before the children.
    wrote = !line.empty();
  }
  if (!b.kids.empty()) {
    if (wrote) w.text(ctx.export_mode ? "\n\n" : "\n");
    write_block_list(w, b.kids, indent, !ctx.export_mode);
  }
}

// Writes blocks with separators between them and none at the ends. It also counts ordered items
// and, in export, turns empty paragraphs into extra line feeds. A tight list puts no blank line
// between blocks.
void write_block_list(MarkdownWriter& w, const std::vector<BlockRecord>& blocks, std::string_view indent, bool tight) {
  const MarkdownContext& ctx = w.ctx;
  ++w.depth;
  std::vector<BlockRecord> flat;
  // Flattening copies records, so it happens only past the depth limit and only if some block
  // would nest further. A table's rows do not count, since write_table handles them without coming
  // back here.
  if (w.depth > kMaxWrittenDepth && std::any_of(blocks.begin(), blocks.end(), [](const BlockRecord& b) {
        return !b.kids.empty() && b.t != "table";
      }))
    flat = flattened(blocks);
  // A flattened list is never empty, because flattening needs at least one block with children; an
  // empty flat therefore means it was not used.
  const std::vector<BlockRecord>& list = flat.empty() ? blocks : flat;
  bool nothing_written = true;
  const BlockRecord* prev = nullptr;
  bool prev_ol = false;
  int64_t number = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Counts on only directly after an ordered item: ol, ol, ul, ol gives 1, 2, then 1 again after
    // the bullet.
    number = prev_ol ? number + 1 : 1;
    size_t extra = 0;
    if (ctx.export_mode && is_empty_paragraph(list[i])) {
      size_t j = i;
      while (j < list.size() && is_empty_paragraph(list[j])) {
        // Empty paragraphs before the first written block, or in a tight list, are dropped without
        // leaving space.
        if (!nothing_written && !tight) ++extra;
        ++j;
      }
      // Empty paragraphs at the end are dropped as well, so the text does not end in blank lines.
      if (j == list.size()) break;
      i = j;
      // "ol" is among the two-letter types: an ordered item after skipped empty paragraphs counts
      // from 1 again.
      if (list[i].t.size() == 2) number = 1;
    }
    const BlockRecord& b = list[i];
    const bool ordered = b.t == "ol";
    if (ordered) {
      auto it = b.a.find("start");
      // An explicit start overrides the count, in the middle of a run too, and later items go on
      // from it: start 5 gives 5, then 6.
      if (it != b.a.end() && it->second.is_integer())
        if (auto v = it->second.as_i64()) number = *v;
    }
    if (!nothing_written) {
      if (ctx.export_mode) {
        // Neighbouring list items stay on adjacent lines even in a loose list, whatever their list
        // types; a blank line would make Markdown read the list as loose.
        w.text((tight || (is_list_type(prev->t) && is_list_type(b.t))) ? "\n" : "\n\n");
        // Adds one line feed per skipped paragraph: two empty paragraphs between two plain ones
        // give four line feeds in a row, which is three blank lines.
        w.text(std::string(extra, '\n'));
      } else {
        w.text("\n");
      }
    }
    write_one_block(w, b, indent, ordered, number);
    nothing_written = false;
    prev = &b;
    prev_ol = ordered;
  }
  --w.depth;
}

}  // namespace

// Empty lines get no prefix, so the result has no lines of trailing blanks: "a\n\nb" with two
// spaces gives "  a\n\n  b".
std::string indent_lines(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return std::string(text);
  std::string out;
  std::vector<std::string> pieces = split_lf(text);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k) out += '\n';
    if (!pieces[k].empty()) out += std::string(prefix) + pieces[k];
  }
  return out;
}

std::string block_inline_text(const MarkdownContext& ctx, const BlockRecord& b) {
  std::string s = bridge::rich_text_json_to_markdown(b.text ? *b.text : RichText{}, *ctx.resolver, ctx.export_mode);
  // In export a block's text has to stay on one line, or its second line would fall out of the
  // heading or list item.
  if (ctx.export_mode) s = replace_all(s, "\n", "<br>");
  return s;
}

std::string write_details(const MarkdownContext& ctx, std::string_view summary,
                          const std::vector<BlockRecord>& children) {
  MarkdownWriter w(ctx);
  write_details_into(w, summary, children);
  return w.take();
}

// Starts a writer of its own, so the nesting depth is counted from this block and not from where
// it sits in the page.
std::string write_blocks(const MarkdownContext& ctx, const BlockRecord& b, std::string_view indent, bool ordered,
                         int64_t number) {
  MarkdownWriter w(ctx);
  write_one_block(w, b, indent, ordered, number);
  return w.take();
}

std::string blocks_to_markdown(const MarkdownContext& ctx, const std::vector<BlockRecord>& blocks,
                               std::string_view indent, bool tight) {
  MarkdownWriter w(ctx);
  write_block_list(w, blocks, indent, tight);
  return w.take();
}

// Tables.

std::vector<const BlockRecord*> table_rows(const BlockRecord& table) {
  std::vector<const BlockRecord*> rows;
  for (const BlockRecord& kid : table.kids)
    if (kid.t == "row") rows.push_back(&kid);
  return rows;
}

std::string table_cell_text(std::string_view text) {
  std::string s = replace_all(text, "\n", "<br>");
  // An empty cell becomes one blank, so that its column is still visible between the bars.
  return s.empty() ? " " : s;
}

std::vector<std::vector<std::string>> table_cells_markdown(const std::vector<const BlockRecord*>& rows,
                                                           size_t columns, const MarkdownContext& ctx) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  const RichText empty;
  for (const BlockRecord* row : rows) {
    std::vector<std::string>& cells = out.emplace_back();
    for (size_t c = 0; c < columns; ++c) {
      // Each row comes out with exactly `columns` cells: missing ones are filled from `empty`, and
      // any beyond the count are left out.
      const RichText& cell = c < row->cells.size() ? row->cells[c] : empty;
      // A bar inside a cell would start a new column, so it is escaped after the inline Markdown
      // is made; this covers bars in link addresses too.
      cells.push_back(
          replace_all(bridge::rich_text_json_to_markdown(cell, *ctx.resolver, ctx.export_mode), "|", "\\|"));
    }
  }
  return out;
}

std::string write_markdown_table(const std::vector<std::string>& header, const std::vector<blocks::Align>& aligns,
                                 const std::vector<std::vector<std::string>>& rows) {
  // Each row ends without its line feed: rows are joined by one.
  auto write_row = [](std::string& out, const std::vector<std::string>& cells) {
    std::vector<std::string> texts;
    texts.reserve(cells.size());
    for (const std::string& c : cells) texts.push_back(table_cell_text(c));
    html::write_table_row(out, texts);
    // Takes off the line feed that write_table_row ends with.
    out.pop_back();
  };
  std::string out;
  write_row(out, header);
  out += "\n|";
  for (size_t i = 0; i < header.size(); ++i) {
    // Missing alignments count as none, so `aligns` may be shorter than the header. Two such
    // columns give "| --- | --- |".
    blocks::Align a = i < aligns.size() ? aligns[i] : blocks::Align::none;
    out += a == blocks::Align::left ? " :-- |" : a == blocks::Align::center ? " :-: |" : a == blocks::Align::right ? " --: |" : " --- |";
  }
  for (const auto& row : rows) {
    std::vector<std::string> padded = row;
    // Short rows are padded to the header's width; longer ones keep their extra cells.
    if (padded.size() < header.size()) padded.resize(header.size());
    out += '\n';
    write_row(out, padded);
  }
  return out;
}

std::string write_table(const MarkdownContext& ctx, const BlockRecord& table) {
  std::vector<const BlockRecord*> rows = table_rows(table);
  // At least one column, so a table without columns or rows still gives a header and a delimiter
  // line. A row with more cells than cols widens the table: 2 columns and a row of 3 cells give 3.
  size_t columns = std::max<size_t>(table.cols.size(), 1);
  for (const BlockRecord* r : rows) columns = std::max(columns, r->cells.size());
  std::vector<std::vector<std::string>> body = table_cells_markdown(rows, columns, ctx);
  std::vector<std::string> header(columns);
  if (!body.empty()) {
    // A pipe table cannot do without a header, so the first row takes that place whatever the
    // table's attributes say. It is moved out before the erase and so is not written twice.
    header = std::move(body.front());
    body.erase(body.begin());
  }
  return write_markdown_table(header, std::vector<blocks::Align>(columns, blocks::Align::none), body);
}

}  // namespace plumwick::io::from_blocks
