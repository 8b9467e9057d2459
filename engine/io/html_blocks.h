// HTML to blocks, straight from the reader's element tree.
//
// The blocks are those the tree's Markdown form (html_writer.h) reads back
// as, built without writing that text and parsing it again: inline content
// becomes styled text (marks from tags and inline styles, links, images,
// to-do boxes) and then rich text; block elements become lines placed by
// indentation the way list items and their contents nest. Text never turns
// into block or inline syntax: a line reading "# x" or "1. x" stays a
// paragraph, "**" stays two asterisks.
#pragma once

#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "engine/io/flat_blocks.h"

namespace plumwick::io::html {

// Empty or whitespace-only HTML gives no blocks. Never fails.
std::vector<BlockRecord> html_to_blocks(std::string_view html);
// The same blocks in their flat form, as a paste writes them out.
FlatBlocks html_to_flat_blocks(std::string_view html);

}  // namespace plumwick::io::html
