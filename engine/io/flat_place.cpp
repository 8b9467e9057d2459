#include "engine/io/flat_place.h"

#include <algorithm>

#include "engine/io/blocks.h"

namespace plumwick::io::flat {

namespace {

// The one node the scratch store holds, moved into `out` (with `text` as
// its text when it is the paragraph that text was read as).
uint32_t take_scratch(PlaceContext& ctx, BlockId made, FlatBlocks::Span text) {
  BlockNode& n = ctx.scratch.nodes[made];
  const uint32_t id = ctx.out.push(n.type);
  FlatBlocks::Block& b = ctx.out.blocks[id];
  if (n.type == "p") {
    b.runs = text;
  } else if (b.text && n.text) {
    const FlatBlocks::Span runs = ctx.out.add_runs(*n.text);
    ctx.out.blocks[id].runs = runs;
  }
  if (!n.attrs.empty()) ctx.out.attrs_of(id) = std::move(n.attrs);
  ctx.scratch.nodes.clear();
  return id;
}

// Whether the Markdown side may make something but a paragraph of the text:
// a line of one attachment (a run kept whole) or of one link throughout.
bool may_not_be_paragraph(const FlatBlocks& out, FlatBlocks::Span text) {
  if (text.size == 0) return false;
  bool all_linked = true;
  for (uint32_t k = text.begin; k < text.begin + text.size; ++k) {
    const FlatBlocks::FlatRun& r = out.runs[k];
    if (r.whole != FlatBlocks::kNone) return true;
    all_linked = all_linked && r.linked();
  }
  return all_linked;
}

}  // namespace

void attach_block(PlaceContext& ctx, PlaceState& st, uint32_t id, std::size_t indent) {
  while (!st.stack.empty() && st.stack.back().indent >= indent) st.stack.pop_back();
  if (st.stack.size() >= to_blocks::kMaxOpenAncestors) st.stack.pop_back();
  while (!st.stack.empty() && !ctx.out.takes(static_cast<uint32_t>(st.stack.back().id), id)) st.stack.pop_back();
  if (st.stack.empty()) st.top.push_back(id);
  else ctx.out.append_kid(static_cast<uint32_t>(st.stack.back().id), id);
  st.stack.push_back({indent, id});
}

uint32_t text_block(FlatBlocks& out, FlatBlocks::Type type, std::string_view text) {
  const uint32_t id = out.push(type);
  if (!text.empty()) out.blocks[id].runs = {out.add_text_run(text, 0, nullptr), 1};
  return id;
}

uint32_t image_block(PlaceContext& ctx, std::string_view alt, std::string_view url) {
  // The commonest picture: an address the resolver leaves to the built-in
  // rules and that names no attachment, shown as it is written.
  const bool attachment = url.size() >= 4 && url.starts_with("att:");
  if (!attachment && !(ctx.scratch.resolver && ctx.scratch.resolver(url, true))) {
    const uint32_t id = text_block(ctx.out, FlatBlocks::Type::image, alt);
    // The block's attributes are new: the address goes in as it is made.
    ctx.out.add_attr(id, "url", json::Value(url));
    return id;
  }
  const blocks::Image image{"", std::string(alt), std::string(url)};
  return take_scratch(ctx, to_blocks::image_block(ctx.scratch, image), {});
}

uint32_t line_block(PlaceContext& ctx, PlaceState& st, const blocks::Line& line, FlatBlocks::Span text,
                    std::size_t indent) {
  FlatBlocks& out = ctx.out;
  using Type = FlatBlocks::Type;
  auto with_text = [&](Type type) {
    const uint32_t id = out.push(type);
    out.blocks[id].runs = text;
    return id;
  };
  switch (line.kind) {
    case blocks::LineKind::heading: {
      static constexpr Type kHeadings[] = {Type::h1, Type::h2, Type::h3};
      return with_text(kHeadings[std::clamp<uint32_t>(line.level, 1, 3) - 1]);
    }
    case blocks::LineKind::bullet:
      return with_text(Type::ul);
    case blocks::LineKind::task: {
      const uint32_t id = with_text(Type::todo);
      if (line.checked) out.add_attr(id, "checked", json::Value(true));
      return id;
    }
    case blocks::LineKind::ordered: {
      // The parent placing would give it, and the sibling before it there.
      const uint32_t id = with_text(Type::ol);
      while (!st.stack.empty() && st.stack.back().indent >= indent) st.stack.pop_back();
      while (!st.stack.empty() && !out.takes(static_cast<uint32_t>(st.stack.back().id), id)) st.stack.pop_back();
      uint32_t prev = FlatBlocks::kNone;
      if (!st.stack.empty()) prev = out.blocks[st.stack.back().id].last;
      else if (!st.top.empty()) prev = st.top.back();
      if (line.number && *line.number != 1 && (prev == FlatBlocks::kNone || out.blocks[prev].type != "ol"))
        out.add_attr(id, "start", json::Value(*line.number));
      return id;
    }
    case blocks::LineKind::paragraph:
      break;
  }
  if (!may_not_be_paragraph(out, text)) return with_text(Type::p);
  // The Markdown side's own reading of a paragraph: an attachment, a page
  // link or a bookmark where the text stands for one.
  to_blocks::ConvertState unused;
  return take_scratch(ctx, to_blocks::line_block(ctx.scratch, unused, line, out.rich_text(text), indent), text);
}

}  // namespace plumwick::io::flat
