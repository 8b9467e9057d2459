// HTML to blocks, and the blocks written out as Markdown again; the JSON a
// paste writes from the flat blocks is the records' own.
#include <string>
#include <vector>

#include "crdt/page/block_records.h"
#include "engine/io/block_store.h"
#include "engine/io/from_blocks.h"
#include "engine/io/html_blocks.h"
#include "engine/io/html_writer.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;
using namespace plumwick::io;

PLUMWICK_FUZZ_TARGET(html_to_blocks) {
  const FlatBlocks flat = html::html_to_flat_blocks(data);
  const std::vector<BlockRecord> blocks = flat.records();
  std::string written, expected;
  flat.write_json(written);
  write_block_records(blocks, expected);
  PW_FUZZ_CHECK(written == expected, "the flat blocks' JSON differs from their records'");
  from_blocks::MarkdownContext exporting;
  exporting.export_mode = true;
  (void)from_blocks::blocks_to_markdown(exporting, blocks, "", false);
}
