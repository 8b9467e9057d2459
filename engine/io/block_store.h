// The node store that conversions build blocks in, and the JSON form of
// block records.
//
// A conversion appends `BlockNode` entries to one flat list and links them by
// position (the block id); only when it returns does it turn the ids it keeps
// into nested `BlockRecord` trees. Ids are never reused within one store; a
// node nothing refers to is simply not part of the result.
//
// The JSON form is what the interface exchanges: {t, text, a, c, kids, cols,
// cells}, with rich texts as arrays of runs ({"t"|"e", "m"}).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/json/json.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::io {

using BlockId = std::size_t;

struct BlockNode {
  std::string type;
  std::vector<BlockId> kids;
  std::vector<RichText> cells;
  std::vector<std::optional<std::int64_t>> cols;
  std::optional<RichText> text;
  BlockAttrs attrs;
};

using NodeStore = std::vector<BlockNode>;

// Rich text in its JSON form: an array of runs. Reading accepts a plain
// string (one unmarked run; the empty string gives no runs), an array of runs
// and gives no runs for anything else.
json::Value rich_text_to_json(const RichText& runs);
RichText rich_text_from_json(const json::Value& value);

json::Value block_record_to_json(const BlockRecord& record);
// Appends the canonical text of the array of the records' JSON forms, the
// same text `json::to_text` gives for it, without building the values.
void write_block_records(const std::vector<BlockRecord>& records, std::string& out);
// Appends the canonical text of one run's JSON form.
void write_run(const Run& run, std::string& out);
BlockRecord block_from_json(const json::Value& value);

}  // namespace plumwick::io

namespace plumwick::io::to_blocks {

// Appends a node with that type and text; returns its id.
BlockId push_block(NodeStore& nodes, std::string type, std::optional<RichText> text);
// The record of node `id` and its subtree. Text-carrying types always get a
// text; other types never do.
BlockRecord block_to_record(const NodeStore& nodes, BlockId id);
std::vector<BlockRecord> records_from_ids(const NodeStore& nodes, const std::vector<BlockId>& ids);
// The same records, moving out of the store the content of every node that
// is reached only once (shared ones are copied); the store is spent.
std::vector<BlockRecord> take_records(NodeStore& nodes, const std::vector<BlockId>& ids);
// The record of node `id` alone, without its children.
BlockRecord node_to_line_record(const NodeStore& nodes, BlockId id);

}  // namespace plumwick::io::to_blocks
