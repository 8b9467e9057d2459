// The JSON the interface draws pages from, and the readers of what it sends
// back: page objects, block views, Block records and rich text.
//
// Writers only read their input and cannot fail. Readers never fail either:
// a member of the wrong JSON type takes its kind's default, and the calling
// command decides whether an empty result is an error. Block records nest
// without a depth limit of their own; both directions walk an explicit stack
// (the JSON reader bounds the depth of anything the interface sends).
#pragma once

#include <optional>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/page/doc_state.h"
#include "crdt/json/json.h"
#include "crdt/page/page_meta.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::desktop::bridge {

// The page object: meta, title, blocks and attachments of a derived page.
json::Object page_to_json(const PageMeta& page);
// The same without "roots" and "blocks".
json::Object page_fields_to_json(const PageMeta& page);
// Refreshes the derived page first.
json::Object page_to_json(DocState& state);
json::Object block_view_to_json(const BlockView& block);
// [{"t"|"e", "m"?}, ...]
json::Value rich_text_to_json(const RichText& text);
// {t, text?, a?, c?, kids?, cols?, cells?}
json::Value block_record_to_json(const BlockRecord& record);

BlockRecord block_from_json(const json::Value& value);
std::vector<BlockRecord> blocks_from_json(const json::Array& elements);
// A string (one unmarked run) or an array of runs, normalised; anything
// else, or no value, is the empty text.
RichText rich_text_from_value(const json::Value* value);

}  // namespace plumwick::desktop::bridge
