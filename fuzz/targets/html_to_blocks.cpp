// HTML to blocks, and the blocks written out as Markdown again.
#include <vector>

#include "crdt/page/block_records.h"
#include "engine/io/from_blocks.h"
#include "engine/io/html_writer.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;
using namespace plumwick::io;

PLUMWICK_FUZZ_TARGET(html_to_blocks) {
  const std::vector<BlockRecord> blocks = html::html_to_blocks(data);
  from_blocks::MarkdownContext exporting;
  exporting.export_mode = true;
  (void)from_blocks::blocks_to_markdown(exporting, blocks, "", false);
}
