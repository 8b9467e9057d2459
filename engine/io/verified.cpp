/*
 * Converts Markdown to block records and grades the result by writing it back and comparing, with
 * at most one retry; a small helper also pads table rows.
 */
#include "engine/io/verified.h"

#include "engine/io/block_store.h"
#include "engine/io/blocks.h"
#include "engine/io/from_blocks.h"
#include "engine/io/roundtrip.h"

namespace plumwick::io::to_blocks {

VerifiedBlocks markdown_to_blocks_verified(std::string_view text, bool preserving) {
  VerifiedBlocks out;
  out.preserving = preserving;
  // Empty text has no blocks and counts as exact without a conversion.
  if (text.empty()) {
    out.exact = out.equivalent = true;
    return out;
  }
  RoundTripContext ctx;
  ctx.preserve = preserving;
  const std::vector<BlockId> roots = convert_markdown(ctx, text);
  out.blocks = take_records(ctx.nodes, roots);
  const std::string written = from_blocks::blocks_to_markdown(from_blocks::MarkdownContext{}, out.blocks, "", true);
  if (written == text) {
    out.exact = out.equivalent = true;
    return out;
  }
  out.equivalent = blocks::markdown_equivalent(written, text);
  if (out.equivalent || preserving) return out;
  // Reached only with preserving off, and the call turns it on, so the recursion is one level
  // deep.
  return markdown_to_blocks_verified(text, true);
}

}  // namespace plumwick::io::to_blocks

namespace plumwick::io::blocks {

std::vector<std::string> pad_row(const std::vector<std::string>& cells, std::size_t count) {
  std::vector<std::string> out = cells;
  if (out.size() < count) out.resize(count);
  return out;
}

}  // namespace plumwick::io::blocks
