// Blocks in flat arrays: the form the HTML conversion builds, written as
// the JSON of block records without making the records, or turned into
// them for callers that keep blocks.
//
// A block's runs lie side by side in one list and their texts in one buffer;
// its children form a chain (first, last, next), so a conversion appends a
// child without a list of its own. A run that is text with marks of the
// five styles and a link is kept as offsets; any other run is kept whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::io {

struct FlatBlocks {
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Span {
    uint32_t begin = 0, size = 0;
  };
  // Bytes of a buffer. Texts may outgrow 32-bit offsets where counts of
  // runs and blocks never do: quote marks written into table cells and
  // addresses repeated over the runs of one link multiply their input.
  struct Bytes {
    std::size_t begin = 0, size = 0;
  };
  struct FlatRun {
    Bytes text;              // of `text`
    uint32_t whole = kNone;  // else an index into `whole_runs`, the run kept as it is
    uint32_t link = kNone;   // else an index into `link_spans`: its address
    uint8_t marks = 0;       // inline_md mark bits

    bool linked() const { return link != kNone; }
  };
  // Attributes of one member, as conversions make them (a list's start, a
  // to-do's box, an image's address, a table's header row): kept without
  // the map, its node and its key's copy.
  struct OneAttr {
    std::string_view key;  // a lasting name
    json::Value value;
  };
  // Marks an index into `one_attrs` rather than `attrs`.
  static constexpr uint32_t kOneAttr = uint32_t{1} << 31;
  struct Block {
    std::string_view type;  // a lasting name (see `type_name`)
    Span runs;              // of `runs`, for types that carry a text
    uint32_t attrs = kNone;  // an index into `attrs`, or with kOneAttr into `one_attrs`
    uint32_t first = kNone, last = kNone, next = kNone;  // children, and the next sibling
    Span cells;             // a row's cell texts: entries of `cells`
    uint32_t columns = 0;   // a table's columns, every width unset
    bool text = false;      // the type carries a text
    int8_t known = -1;      // the type's place among those conversions make, or -1
  };

  std::vector<Block> blocks;
  std::vector<FlatRun> runs;
  std::string text;   // the runs' texts; the last run's ends the buffer while it is built
  std::string links;  // link addresses
  std::vector<Bytes> link_spans;  // each of `links`: the addresses of the linked runs
  std::vector<Run> whole_runs;
  std::vector<BlockAttrs> attrs;
  std::vector<OneAttr> one_attrs;
  std::vector<Span> cells;  // each a span of `runs`
  std::vector<uint32_t> top;

  // The types conversions make, in the order of their places (`Block::known`).
  enum class Type : uint8_t {
    p, h1, h2, h3, ul, ol, todo, quote, code, table, row, divider, image, file,
    page_link, child_page, raw, audio, toggle, callout, bookmark, equation
  };

  // A new block of that type, without runs; its index.
  uint32_t push(std::string_view type);
  // The same for a type conversions make, told without reading its name.
  uint32_t push(Type type);
  // Whether the type of `parent` (with its attributes) takes children of
  // the type of `kid`.
  bool takes(uint32_t parent, uint32_t kid) const;
  // Appends `kid` to the children of `parent`.
  void append_kid(uint32_t parent, uint32_t kid);
  // The attributes of `block` as a map, made when it has none.
  BlockAttrs& attrs_of(uint32_t block);
  // Adds `key` (a lasting name) with `value` unless `block` has it already,
  // as `attrs_of(block).emplace(key, value)` does; a block's first
  // attribute goes in without a map.
  void add_attr(uint32_t block, std::string_view key, json::Value value);
  // A block's attributes: a map, or one member kept apart (none, or
  // neither, when it has none).
  const BlockAttrs* find_attrs(uint32_t block) const;
  const OneAttr* find_one_attr(uint32_t block) const;

  // Appends runs to `runs`; the span they take. (One text run is made for
  // every few bytes a conversion reads: written here, where its callers
  // see it.)
  uint32_t add_text_run(std::string_view t, uint8_t marks, const std::string_view* link) {
    FlatRun& r = runs.emplace_back();
    r.text = {text.size(), t.size()};
    // Runs are often begun empty and their text appended after.
    if (!t.empty()) text.append(t);
    r.marks = marks;
    if (link) {
      r.link = static_cast<uint32_t>(link_spans.size());
      link_spans.push_back({links.size(), link->size()});
      links.append(*link);
    }
    return static_cast<uint32_t>(runs.size() - 1);
  }
  Span add_runs(const RichText& text);
  // A view of `type` that lasts as long as the blocks.
  std::string_view type_name(std::string_view type);

  // The canonical JSON text of the top blocks' records, as
  // `write_block_records` writes them, appended to `out`.
  void write_json(std::string& out) const;
  // The top blocks as records.
  std::vector<BlockRecord> records() const;
  RichText rich_text(Span runs) const;

 private:
  std::deque<std::string> names_;
};

}  // namespace plumwick::io
