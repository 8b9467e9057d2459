// Where each value of a parsed text came from: byte offsets kept beside the
// value tree, for readers that report faults of members with a position.
// Used by the record reader (crdt/json/json_record.h); not needed for plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::json::detail {

struct Source {
  // Offsets just past the value's first byte and just past its last byte
  // (the closing quote, digit, "]" or "}").
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  // Arrays: one entry per element. Objects: one per member, in member order.
  std::vector<Source> children;
  // Objects: offset just past each member's key where it first stood
  // (parallel to children).
  std::vector<std::uint32_t> key_ends;
  // Objects: keys met again, with the offset just past the repeated key,
  // in text order.
  std::vector<std::pair<std::string, std::uint32_t>> repeats;
};

// Reads `text`; when `source` is given, fills it for the root value.
Result<Value> parse_text(std::string_view text, Source* source);

// " at line L column C" for a fault after `consumed` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t consumed);

}  // namespace plumwick::json::detail
