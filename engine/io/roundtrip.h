// Round-trip Markdown to blocks: the road of imported pages.
//
// A construct becomes a block only when the line-mode writer writes it back
// exactly (or, outside the preserving mode, as equivalent Markdown); all
// else is kept verbatim as "raw" blocks, so that the import can compare the
// text written back with its input. Display equations, asides and details
// are sections on lines of their own; the lines between them are read by the
// block layer with a stack of list items.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/block_store.h"
#include "engine/io/blocks.h"

namespace plumwick::io::to_blocks {

struct RoundTripContext {
  NodeStore nodes;
  bool preserve = false;
  // Converted section bodies by text: a body met again (an enclosing section
  // that was given up reads its lines once more) is not converted again.
  std::map<std::string, std::vector<BlockId>, std::less<>> converted;
  // Sections open at this moment; deeper ones are read as ordinary lines.
  std::size_t depth = 0;
};

struct ItemFrame {
  std::string prefix;
  BlockId id = 0;
};

std::vector<BlockId> convert_markdown(RoundTripContext& ctx, std::string_view text);
void convert_markdown_into(RoundTripContext& ctx, const std::vector<std::string>& lines,
                           std::vector<BlockId>& roots);
void push_raw_block(RoundTripContext& ctx, std::string_view source, std::vector<ItemFrame>& stack,
                    std::vector<BlockId>& roots);
std::optional<RichText> inline_or_none(std::string_view text);

}  // namespace plumwick::io::to_blocks
