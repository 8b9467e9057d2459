// The derived page of a document: the record the page code reads.
//
// `DocState::refresh` keeps one cached `PageMeta` in the state and patches it
// when only the title or block texts changed. The page layer owns what the
// record holds and how it is derived (`DocState::page_meta`); the refresh
// logic relies only on the members below, which the page layer keeps when it
// extends the record. The block tree (`roots`, `blocks`, `parents`) comes from
// `views::derive_blocks` (crdt/views.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/blocks.h"
#include "crdt/fugue.h"

namespace plumwick {

// One column of a table block.
struct ColumnEntry {
  std::optional<std::int64_t> w;  // width, when the stored "w" is an integer
  std::string id;
  std::string k;  // order key
  bool operator==(const ColumnEntry&) const = default;
};

// One visible block of a page.
struct BlockView {
  std::string id;
  std::string type;
  // The block's text; none for a block type that carries no text.
  std::optional<RichText> text;
  std::string color = "default";
  std::string k;                  // order key; empty without a position
  std::vector<std::string> kids;  // visible children in order
  std::vector<ColumnEntry> cols;  // ordered by (k, id)
  BlockAttrs attrs;
  std::map<std::string, RichText> cells;  // cell (column) id -> text

  bool operator==(const BlockView&) const = default;
};

struct PageMeta {
  RichText title;
  // Visible top-level blocks in order.
  std::vector<std::string> roots;
  // The blocks the page shows, by block id.
  std::unordered_map<std::string, BlockView> blocks;
  // Parent of every visible block below the top level.
  std::unordered_map<std::string, std::string> parents;

  bool operator==(const PageMeta&) const = default;
};

}  // namespace plumwick
