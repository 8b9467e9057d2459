// Block records: a block with its children, as the block operations take
// blocks in and the export hands them out.
//
// Records are built from the derived page (`rich_text::block_records`) or by
// hand for pages made from other sources. A table's record holds one "row"
// record per row, each with exactly one cell text per table column. Nesting
// depth costs heap, never stack: building, copying and destroying records are
// all iterative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/blocks.h"
#include "crdt/json/json.h"
#include "crdt/page/page_meta.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick {

struct BlockRecord {
  std::string t = "p";
  std::string c = "default";
  std::vector<BlockRecord> kids;
  std::vector<std::optional<std::int64_t>> cols;  // column widths, in column order
  std::vector<RichText> cells;                    // a row's cell texts
  std::optional<RichText> text;
  BlockAttrs a;

  BlockRecord() = default;
  explicit BlockRecord(std::string type, std::optional<RichText> text = std::nullopt)
      : t(std::move(type)), text(std::move(text)) {}
  BlockRecord(const BlockRecord& other);
  BlockRecord(BlockRecord&&) noexcept = default;
  BlockRecord& operator=(const BlockRecord& other);
  BlockRecord& operator=(BlockRecord&&) noexcept;
  ~BlockRecord();

  // The record with a[name] = value.
  BlockRecord with_attr(std::string name, json::Value value) &&;

  bool operator==(const BlockRecord& other) const;
};

namespace rich_text {

// One record per id the page's block map holds, in the order of the ids.
std::vector<BlockRecord> block_records(const std::vector<std::string>& ids, const PageMeta& page);
// The record of a block that is not a "table".
BlockRecord block_record(const PageMeta& page, const BlockView& view);
// The record of a "table" block: its rows with one cell per column.
BlockRecord table_record(const PageMeta& page, const BlockView& view);

}  // namespace rich_text
}  // namespace plumwick
