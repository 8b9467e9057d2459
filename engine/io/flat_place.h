// Lines made into blocks and placed by indentation, over flat blocks: the
// steps of the Markdown line loop (to_blocks.h) for a conversion that
// builds `FlatBlocks`. A line's block is the one `to_blocks::line_block`
// gives; a block joins the innermost open block that accepts it, as
// `to_blocks::attach_block` places it. Blank lines are never counted here:
// the callers have none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/io/flat_blocks.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::flat {

struct PlaceState {
  std::vector<uint32_t> top;
  std::vector<to_blocks::StackFrame> stack;
};

struct PlaceContext {
  FlatBlocks& out;
  // Where blocks made by the Markdown side's own steps are built, one at a
  // time, before they move into `out`.
  to_blocks::ConvertContext scratch;

  explicit PlaceContext(FlatBlocks& blocks) : out(blocks) {}
};

void attach_block(PlaceContext& ctx, PlaceState& state, uint32_t id, std::size_t indent);
// The block of a classified line whose text is the runs `text` of `ctx.out`.
uint32_t line_block(PlaceContext& ctx, PlaceState& state, const blocks::Line& line, FlatBlocks::Span text,
                    std::size_t indent);
// The block of a line holding one image with those words and address.
uint32_t image_block(PlaceContext& ctx, std::string_view alt, std::string_view url);
// A block with that type and the text `text` written as one unmarked run
// (none when empty).
uint32_t text_block(FlatBlocks& out, FlatBlocks::Type type, std::string_view text);

}  // namespace plumwick::io::flat
