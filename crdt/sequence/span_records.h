// A sequence's snapshot records: runs of consecutive elements of one actor,
// each after the first the right child of the one before, in document order.
//
// `SnapshotSpan` is one record that owns its text and mask. `SpanRecords` is
// how a whole sequence's records are held: each record names its text and
// mask by place in buffers the list shares, so that writing or reading
// thousands of records fills a few buffers instead of allocating two per
// record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/units/ids.h"

namespace plumwick {

// Which side of its origin an element hangs on.
enum class Side : std::uint8_t { right = 0, left = 1 };

struct SnapshotSpan {
  ActorId actor;
  std::int64_t start = 0;
  std::int64_t len = 0;
  std::optional<OpId> origin;
  Side side = Side::right;
  std::optional<std::string> text;  // UTF-8, one element per code point
  std::optional<json::Value> embed;
  std::vector<std::uint8_t> deleted;  // bit i (byte i/8, LSB first); no trailing zero bytes
  bool operator==(const SnapshotSpan&) const = default;
};

// One record of a `SpanRecords`: its text and mask are byte ranges of the
// list's buffers.
struct SpanRecord {
  static constexpr std::uint32_t kNoEmbed = 0xffffffffu;

  ActorId actor;
  std::int64_t start = 0;
  std::int64_t len = 0;
  std::optional<OpId> origin;
  Side side = Side::right;
  bool has_text = true;  // a record from elsewhere may hold both or neither
  std::uint32_t embed = kNoEmbed;  // index into SpanRecords::embeds
  std::uint32_t text_at = 0;
  std::uint32_t text_len = 0;
  std::uint32_t mask_at = 0;
  std::uint32_t mask_len = 0;

  bool has_embed() const { return embed != kNoEmbed; }
};

struct SpanRecords {
  // The most bytes each buffer may hold (places are 32-bit).
  static constexpr std::size_t kMaxBytes = 0xffffffffu;

  std::vector<SpanRecord> records;
  std::string text;                 // every record's text, one after another
  std::vector<std::uint8_t> masks;  // every record's mask, one after another
  std::vector<json::Value> embeds;

  SpanRecords() = default;
  explicit SpanRecords(std::span<const SnapshotSpan> spans);

  std::size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }

  std::string_view text_of(const SpanRecord& r) const { return {text.data() + r.text_at, r.text_len}; }
  std::span<const std::uint8_t> mask_of(const SpanRecord& r) const { return {masks.data() + r.mask_at, r.mask_len}; }
  const json::Value& embed_of(const SpanRecord& r) const { return embeds[r.embed]; }

  // Whether a record of `text_bytes` and `mask_bytes` more still fits.
  bool fits(std::size_t text_bytes, std::size_t mask_bytes) const {
    return text.size() <= kMaxBytes && masks.size() <= kMaxBytes && text_bytes <= kMaxBytes - text.size() &&
           mask_bytes <= kMaxBytes - masks.size();
  }
  // Appends a copy of one record (which must fit).
  void push_back(const SnapshotSpan& span);
  // Record `i` as a record of its own; `copy_to` reuses `out`'s storage.
  SnapshotSpan operator[](std::size_t i) const;
  void copy_to(std::size_t i, SnapshotSpan& out) const;
  std::vector<SnapshotSpan> spans() const;

  // The same records with the same texts, masks and embeds, wherever the
  // buffers hold them.
  bool operator==(const SpanRecords& other) const;
  bool operator==(std::span<const SnapshotSpan> other) const;
};

}  // namespace plumwick
