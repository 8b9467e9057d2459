// The block-level Markdown parser: a document of at least one block, whatever
// the text, and the structural comparison of a text with itself.
#include "engine/io/blocks.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick::io;

PLUMWICK_FUZZ_TARGET(markdown_blocks) {
  const blocks::MdDocument doc = blocks::parse_blocks(data);
  PW_FUZZ_CHECK(!doc.blocks.empty(), "a parsed document holds a block");
  const blocks::SplitLines lines = blocks::split_lines(data);
  PW_FUZZ_CHECK(blocks::markdown_equivalent(data, data), "a text is equivalent to itself");
  (void)lines;
}
