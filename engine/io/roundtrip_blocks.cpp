// The block layer of the round-trip conversion: ordinary lines parsed,
// converted one construct at a time, written back and checked.

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/bridge.h"
#include "engine/io/from_blocks.h"
#include "engine/io/roundtrip.h"
#include "engine/io/text.h"

namespace plumwick::io::to_blocks {

namespace {

using blocks::MdBlock;

const from_blocks::MarkdownContext& writer() {
  static const from_blocks::MarkdownContext ctx;
  return ctx;
}

// The exact text a block was parsed from, which the written form is compared with. A block type
// not named here must have a `line` member, or the last branch does not compile.
std::string source_of(const MdBlock& b) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, blocks::Fence> || std::is_same_v<T, blocks::Table>) return v.raw;
        else if constexpr (std::is_same_v<T, blocks::Raw>) return v.text;
        else return v.line;
      },
      b);
}

// Converts one run of lines. A construct that looks convertible becomes a node in the store first
// and is rendered; accept() then hangs it into the tree or puts a raw block in its place. stack_
// holds the list items still open, outermost first, each with the indent its children must carry.
class RunConverter {
 public:
  RunConverter(RoundTripContext& ctx, std::vector<BlockId>& roots) : ctx_(ctx), roots_(roots) {}

  // Line feeds go between the lines and not after the last, since a trailing one would be parsed
  // as one more empty line. No lines at all join to the empty string, which parses as one empty
  // paragraph.
  void run(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k) text += '\n';
      text += lines[k];
    }
    const blocks::MdDocument doc = blocks::parse_blocks(text);
    link_refs_ = doc.link_refs;
    const MdBlock* prev = nullptr;
    bool prev_blank = true;
    for (const MdBlock& b : doc.blocks) {
      convert(b, prev, prev_blank);
      prev = &b;
      const auto* line = std::get_if<blocks::Line>(&b);
      prev_blank = line && is_blank(line->line);
    }
  }

 private:
  // Where an accepted block goes. With `new_prefix` set the block also opens a frame, so that
  // later lines indented by exactly that prefix can become its children; only list items set it.
  struct Placement {
    std::optional<size_t> frame;  // nested under this frame, else top level
    std::optional<std::string> new_prefix;
  };

  std::string render_line(BlockId id, std::string_view indent, bool ordered, int64_t number) {
    return from_blocks::write_blocks(writer(), node_to_line_record(ctx_.nodes, id), indent, ordered, number);
  }
  std::string render_block(BlockId id) {
    return from_blocks::blocks_to_markdown(writer(), {block_to_record(ctx_.nodes, id)}, "", true);
  }

  std::optional<size_t> frame_with_prefix(std::string_view prefix) const {
    for (size_t k = stack_.size(); k-- > 0;)
      if (stack_[k].prefix == prefix) return k;
    return std::nullopt;
  }

  void raw(const MdBlock& b) { push_raw_block(ctx_, source_of(b), stack_, roots_); }

  // Attaches the node only when its rendered form passes the comparison. Otherwise the node made
  // by the caller stays in the store, linked from no parent or root, and the source goes in as a
  // raw block.
  void accept(const MdBlock& b, const MdBlock* prev, bool prev_blank, BlockId id, const std::string& rendered,
              Placement place) {
    const std::string source = source_of(b);
    bool ok = rendered == source;
    if (!ok && !ctx_.preserve) {
      if (std::holds_alternative<blocks::Line>(b)) {
        // The line is classified again with the same predecessor and blank flag as the first time,
        // because the same text can be indented code in one place and a paragraph in another.
        MdBlock again = blocks::classify_paragraph(rendered, prev_blank, prev);
        ok = markdown_block_eq(again, b, link_refs_);
      } else {
        blocks::MdDocument again = blocks::parse_blocks(rendered);
        ok = again.blocks.size() == 1 && markdown_block_eq(again.blocks[0], b, link_refs_);
      }
    }
    if (!ok) {
      push_raw_block(ctx_, source, stack_, roots_);
      return;
    }
    if (place.frame) {
      // A block at this level closes the deeper items. The frame pushed at the end then lies
      // directly above its parent.
      stack_.resize(*place.frame + 1);
      ctx_.nodes[stack_[*place.frame].id].kids.push_back(id);
    } else {
      // A top-level block closes all open items; unless it opens a frame itself, an indented list
      // item right after it finds no parent and stays raw.
      stack_.clear();
      roots_.push_back(id);
    }
    if (place.new_prefix) stack_.push_back({*place.new_prefix, id});
  }

  void convert(const MdBlock& b, const MdBlock* prev, bool prev_blank) {
    if (const auto* line = std::get_if<blocks::Line>(&b)) return convert_line(*line, b, prev, prev_blank);
    if (const auto* fence = std::get_if<blocks::Fence>(&b)) {
      if (!fence->indent.empty() || !fence->closing) return raw(b);
      BlockId id = push_block(ctx_.nodes, "code", rich_text::from_text(fence->content));
      if (std::string_view info = trim(fence->info); !info.empty()) ctx_.nodes[id].attrs["lang"] = std::string(info);
      return accept(b, prev, prev_blank, id, render_block(id), {});
    }
    if (const auto* table = std::get_if<blocks::Table>(&b)) return convert_table(*table, b, prev, prev_blank);
    if (const auto* img = std::get_if<blocks::Image>(&b)) {
      BlockId id = push_block(ctx_.nodes, "image", rich_text::from_text(img->alt));
      if (img->url.size() >= 4 && img->url.compare(0, 4, "att:") == 0)
        ctx_.nodes[id].attrs["att"] = img->url.substr(4);
      else
        ctx_.nodes[id].attrs["url"] = img->url;
      return accept(b, prev, prev_blank, id, render_block(id), {});
    }
    if (const auto* att = std::get_if<blocks::Attachment>(&b)) {
      BlockId id = push_block(ctx_.nodes, "file", rich_text::from_text(att->label));
      ctx_.nodes[id].attrs["att"] = att->id;
      return accept(b, prev, prev_blank, id, render_block(id), {});
    }
    if (std::holds_alternative<blocks::Rule>(b)) {
      BlockId id = push_block(ctx_.nodes, "divider", std::nullopt);
      // Rendered as a fixed "---", so a source of "***" becomes a divider by equivalence outside
      // the preserving mode and a raw block inside it.
      return accept(b, prev, prev_blank, id, "---", {});
    }
    raw(b);
  }

  void convert_line(const blocks::Line& line, const MdBlock& b, const MdBlock* prev, bool prev_blank) {
    bridge::RichTextParse parsed =
        bridge::markdown_to_rich_text(line.content, bridge::default_target_resolver(), false, false, link_refs_);
    if (!parsed.runs || parsed.lossy) return raw(b);
    RichText t = std::move(*parsed.runs);
    using K = blocks::LineKind;
    if (!line.quote.empty()) {
      if (std::count(line.quote.begin(), line.quote.end(), '>') != 1 || line.kind != K::paragraph ||
          !line.indent.empty())
        return raw(b);
      BlockId id = push_block(ctx_.nodes, "quote", std::move(t));
      return accept(b, prev, prev_blank, id, render_line(id, "", false, 0), {});
    }
    if (line.kind == K::heading) {
      if (line.level > 3 || !line.indent.empty()) return raw(b);
      BlockId id = push_block(ctx_.nodes, "h" + std::to_string(line.level), std::move(t));
      return accept(b, prev, prev_blank, id, render_line(id, "", false, 0), {});
    }
    if (line.kind == K::paragraph) {
      if (line.indent.empty()) {
        BlockId id = push_block(ctx_.nodes, "p", std::move(t));
        return accept(b, prev, prev_blank, id, render_line(id, "", false, 0), {});
      }
      if (auto k = frame_with_prefix(line.indent)) {
        BlockId id = push_block(ctx_.nodes, "p", std::move(t));
        return accept(b, prev, prev_blank, id, render_line(id, line.indent, false, 0), {k, std::nullopt});
      }
      BlockId id = push_block(ctx_.nodes, "p", rich_text::concat(rich_text::from_text(line.indent), t));
      return accept(b, prev, prev_blank, id, render_line(id, "", false, 0), {});
    }
    // List items.
    if (line.kind == K::task && line.number) return raw(b);
    std::optional<size_t> frame;
    std::string parent_prefix;
    if (!line.indent.empty()) {
      frame = frame_with_prefix(line.indent);
      if (!frame) return raw(b);
      parent_prefix = stack_[*frame].prefix;
    }
    const char* type = line.kind == K::ordered ? "ol" : line.kind == K::bullet ? "ul" : "todo";
    BlockId id = push_block(ctx_.nodes, type, std::move(t));
    if (line.kind == K::task && line.checked) ctx_.nodes[id].attrs["checked"] = true;
    const int64_t own = line.number.value_or(1);
    if (line.kind == K::ordered) {
      // The new item is attached only in accept(), so the last sibling here is the block before
      // it. At top level these include roots left by an earlier call.
      const std::vector<BlockId>& siblings = frame ? ctx_.nodes[stack_[*frame].id].kids : roots_;
      int64_t expected = 1;
      if (!siblings.empty() && ctx_.nodes[siblings.back()].type == "ol") {
        int64_t n = 0;
        bool prev_ol = false;
        // Replays the numbering from the front. An explicit start sets the count, a directly
        // following "ol" adds one, and after another type it begins again at 1. Items with start 5
        // and no start count 5 and 6, so 7 is expected.
        for (BlockId s : siblings) {
          const BlockNode& node = ctx_.nodes[s];
          if (node.type != "ol") {
            prev_ol = false;
            continue;
          }
          auto it = node.attrs.find("start");
          std::optional<int64_t> start;
          if (it != node.attrs.end()) {
            if (it->second.is_integer()) start = it->second.as_i64();
            else if (auto str = it->second.as_string()) start = signed_decimal(*str);
          }
          n = start ? *start : prev_ol ? n + 1 : 1;
          prev_ol = true;
        }
        expected = n + 1;
      }
      // Stored only when the number breaks the count: after items 1 and 2, a 3 needs no attribute,
      // while a 7 gets start 7.
      if (own != expected) ctx_.nodes[id].attrs["start"] = own;
    }
    const std::string rendered = render_line(id, parent_prefix, line.kind == K::ordered, own);
    // Columns that children are indented by on top of the parent's prefix: 2 for bullets and
    // to-dos, 3 for "1. ", 4 for "10. " and for longer numbers.
    size_t w = 2;
    if (line.kind == K::ordered) w = std::min<size_t>(2 + std::to_string(own).size(), 4);
    accept(b, prev, prev_blank, id, rendered, {frame, parent_prefix + std::string(w, ' ')});
  }

  // Builds one table node with a row node for the header and then one for each body row. A short
  // row is filled with empty cells up to the header's width; a longer one would lose cells, so it
  // sends the whole table to raw.
  void convert_table(const blocks::Table& table, const MdBlock& b, const MdBlock* prev, bool prev_blank) {
    const size_t c = table.header.size();
    for (const auto& row : table.rows)
      if (row.size() > c) return raw(b);
    BlockId id = push_block(ctx_.nodes, "table", std::nullopt);
    ctx_.nodes[id].attrs["header_row"] = true;
    ctx_.nodes[id].cols.assign(c, std::nullopt);
    std::vector<const std::vector<std::string>*> rows{&table.header};
    for (const auto& row : table.rows) rows.push_back(&row);
    for (const auto* row : rows) {
      std::vector<RichText> cells;
      for (size_t k = 0; k < c; ++k) {
        std::string cell = k < row->size() ? (*row)[k] : std::string();
        cell = unescape_pipes(cell);
        RichText text;
        size_t pos = 0;
        bool first = true;
        for (;;) {
          // Each piece between breaks is parsed on its own and joined with a line feed, so
          // "a<br>b" becomes "a", "\n", "b". One lossy piece gives up the whole table.
          size_t br = cell.find("<br>", pos);
          std::string_view piece = std::string_view(cell).substr(pos, br == std::string::npos ? std::string::npos : br - pos);
          bridge::RichTextParse p =
              bridge::markdown_to_rich_text(piece, bridge::default_target_resolver(), false, false, false);
          if (!p.runs || p.lossy) return raw(b);
          if (!first) text = rich_text::concat(std::move(text), rich_text::from_text("\n"));
          text = rich_text::concat(std::move(text), *p.runs);
          first = false;
          if (br == std::string::npos) break;
          pos = br + 4;
        }
        cells.push_back(std::move(text));
      }
      BlockId r = push_block(ctx_.nodes, "row", std::nullopt);
      ctx_.nodes[r].cells = std::move(cells);
      ctx_.nodes[id].kids.push_back(r);
    }
    accept(b, prev, prev_blank, id, render_block(id), {});
  }

  // The writer escapes every "|" of a cell, code spans included.
  static std::string unescape_pipes(std::string_view cell) {
    std::string out;
    for (size_t k = 0; k < cell.size(); ++k) {
      if (cell[k] == '\\' && k + 1 < cell.size() && cell[k + 1] == '|') continue;
      out += cell[k];
    }
    return out;
  }

  RoundTripContext& ctx_;
  std::vector<BlockId>& roots_;
  std::vector<ItemFrame> stack_;
  bool link_refs_ = false;
};

}  // namespace

// Each call starts with an empty item stack, so its lines cannot nest under an item of an earlier
// call. New blocks are appended to `roots`.
void convert_markdown_into(RoundTripContext& ctx, const std::vector<std::string>& lines,
                           std::vector<BlockId>& roots) {
  RunConverter(ctx, roots).run(lines);
}

// Tries the open items from the deepest outwards and takes the first whose prefix begins every
// non-empty line, cutting that prefix off. With prefixes of two and four spaces, "   - c" goes
// under the outer item as " - c". Without a match, or when the first line is empty, the text goes
// whole to the roots and all items are closed.
void push_raw_block(RoundTripContext& ctx, std::string_view s, std::vector<ItemFrame>& stack,
                    std::vector<BlockId>& roots) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  for (;;) {
    size_t lf = s.find('\n', pos);
    pieces.push_back(s.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  for (size_t k = stack.size(); k-- > 0;) {
    const std::string& prefix = stack[k].prefix;
    if (pieces[0].empty()) break;
    // The writer indents only lines with text: a line of the prefix alone
    // comes back empty, which only the preserving mode refuses.
    bool home = true;
    for (std::string_view p : pieces)
      if (!p.empty() && (p.substr(0, prefix.size()) != prefix || (ctx.preserve && p.size() == prefix.size())))
        home = false;
    if (!home) continue;
    // `prefix` refers into stack[k]. Shrinking to k + 1 elements leaves that element in place, so
    // the reference can still be used below.
    stack.resize(k + 1);
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) text += '\n';
      if (!pieces[i].empty()) text += pieces[i].substr(prefix.size());
    }
    BlockId id = push_block(ctx.nodes, "raw", rich_text::from_text(text));
    ctx.nodes[stack[k].id].kids.push_back(id);
    return;
  }
  stack.clear();
  roots.push_back(push_block(ctx.nodes, "raw", rich_text::from_text(s)));
}

// All or nothing: a parse without runs, or one that lost something, gives nullopt instead of
// partial text.
std::optional<RichText> inline_or_none(std::string_view text) {
  bridge::RichTextParse p = bridge::markdown_to_rich_text(text, bridge::default_target_resolver(), false, false, false);
  if (!p.runs || p.lossy) return std::nullopt;
  return std::move(*p.runs);
}

}  // namespace plumwick::io::to_blocks
