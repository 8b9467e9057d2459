// The derived page of a document: the record the page code reads.
//
// `DocState::refresh` keeps one cached `PageMeta` in the state and patches it
// when only the title or block texts changed. The page layer owns what the
// record holds and how it is derived (`DocState::page_meta`,
// `blocks::has_text`); the refresh logic relies only on the members below,
// which the page layer keeps when it extends the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crdt/fugue.h"

namespace plumwick {

// One visible block of a page.
struct BlockView {
  std::string id;
  std::string type;
  // The block's text; none for a block type that carries no text.
  std::optional<RichText> text;

  bool operator==(const BlockView&) const = default;
};

struct PageMeta {
  RichText title;
  // The blocks the page shows, by block id.
  std::unordered_map<std::string, BlockView> blocks;

  bool operator==(const PageMeta&) const = default;
};

namespace blocks {

// Whether blocks of `type` carry text.
bool has_text(std::string_view type);

}  // namespace blocks
}  // namespace plumwick
