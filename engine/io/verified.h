// Markdown to blocks under a write-back check: the blocks are written back
// and compared with the input; when the written text is not even
// structurally the same, the input is converted once more in the
// converter's preserving mode, and that result is kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"

namespace plumwick::io::to_blocks {

struct VerifiedBlocks {
  std::vector<BlockRecord> blocks;
  bool exact = false;
  bool equivalent = false;
  bool preserving = false;
};
VerifiedBlocks markdown_to_blocks_verified(std::string_view text, bool preserving);

}  // namespace plumwick::io::to_blocks

namespace plumwick::io::blocks {

// The row extended with empty cells up to `count` (a longer row stays whole).
std::vector<std::string> pad_row(const std::vector<std::string>& cells, std::size_t count);

}  // namespace plumwick::io::blocks
