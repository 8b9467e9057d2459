// Blocks to Markdown: the page Markdown, exports and the round-trip checks.
//
// Export mode writes a readable document (blank lines between blocks, "<br>"
// for line breaks inside a text, leading blanks as character references);
// line mode writes the compact form that the round-trip conversion reads
// back (one line feed between blocks, texts as they are). Tables are pipe
// tables. Nothing here fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "engine/io/blocks.h"
#include "engine/io/bridge.h"

namespace plumwick::io::from_blocks {

struct MarkdownContext {
  std::shared_ptr<const bridge::LinkResolver> resolver = std::make_shared<bridge::DefaultLinkResolver>();
  bool export_mode = false;
};

std::string blocks_to_markdown(const MarkdownContext& ctx, const std::vector<BlockRecord>& blocks,
                               std::string_view indent, bool tight);
std::string write_blocks(const MarkdownContext& ctx, const BlockRecord& block, std::string_view indent,
                         bool ordered, int64_t number);
std::string indent_lines(std::string_view text, std::string_view prefix);
std::string write_details(const MarkdownContext& ctx, std::string_view summary,
                          const std::vector<BlockRecord>& children);
std::string block_inline_text(const MarkdownContext& ctx, const BlockRecord& block);

// Tables.
std::vector<const BlockRecord*> table_rows(const BlockRecord& table);
std::string write_markdown_table(const std::vector<std::string>& header, const std::vector<blocks::Align>& aligns,
                                 const std::vector<std::vector<std::string>>& rows);
std::string table_cell_text(std::string_view text);
// For every row, one Markdown text per column ("" past a row's cells), with
// every "|" written "\|".
std::vector<std::vector<std::string>> table_cells_markdown(const std::vector<const BlockRecord*>& rows,
                                                           std::size_t columns, const MarkdownContext& ctx);
std::string write_table(const MarkdownContext& ctx, const BlockRecord& table);

}  // namespace plumwick::io::from_blocks
