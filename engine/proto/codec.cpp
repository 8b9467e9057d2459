// The non-template parts of the record codec: fault texts and integers.
#include "engine/proto/codec.h"

#include <charconv>

namespace plumwick::proto {

std::string found_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::number:
      // Unsigned is tried first, so the signed branch serves negative numbers such as -5.
      if (auto u = v.as_u64()) return "integer `" + std::to_string(*u) + "`";
      if (auto i = v.as_i64()) return "integer `" + std::to_string(*i) + "`";
      return "floating point `" + json::format_number(*v.as_double()) + "`";
    case json::Kind::string: return "string";
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

// For a 5 where text was wanted: "invalid type: integer `5`, expected a string".
Error type_fault(const Node& n, std::string_view expected) {
  // A scalar is located after its last byte, an array or object at its
  // opening bracket.
  const bool at_end = !n->is_array() && !n->is_object();
  return n.fault("invalid type: " + found_text(n.value()) + ", expected " + std::string(expected), at_end);
}

namespace detail {

// An absent key has no place of its own, so the fault is located by the record.
Error missing_fault(const Node& record, std::string_view key) {
  return record.fault("missing field `" + std::string(key) + "`");
}

// `offset` is where the repeat stands in the text; the caller takes it from the node's list of
// repeats.
Error duplicate_fault(const Node& record, std::uint32_t offset, std::string_view key) {
  return record.fault_at_offset(offset, "duplicate field `" + std::string(key) + "`");
}

// `member` is the key's index in the object as read, not in the member table. `keys` is listed in
// declaration order, and three of them read "one of `a`, `b`, `c`".
Error unknown_fault(const Node& record, std::size_t member, std::string_view key,
                    std::span<const std::string_view> keys) {
  std::string expected;
  if (keys.size() == 1) {
    expected = "`" + std::string(keys[0]) + "`";
  } else if (keys.size() == 2) {
    expected = "`" + std::string(keys[0]) + "` or `" + std::string(keys[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) expected += ", ";
      expected += "`" + std::string(keys[i]) + "`";
    }
  }
  return record.fault_at_key(member, "unknown field `" + std::string(key) + "`, expected " + expected);
}

// A PushChangesResponse read from [[]] lacks position 1: "invalid length 1, expected struct
// PushChangesResponse with 2 elements".
Error short_fault(const Node& record, std::size_t position, std::string_view name, std::size_t members) {
  return record.fault("invalid length " + std::to_string(position) + ", expected struct " + std::string(name) +
                      " with " + std::to_string(members) + (members == 1 ? " element" : " elements"));
}

// `element` is the index of the first extra element and so also the member count. The caller has
// checked that the array is longer than that.
Error long_fault(const Node& record, std::size_t element) {
  // Read from text, the extra element is met where the array should have
  // ended.
  if (record.positioned()) return record.element(element).fault("trailing characters", false);
  // A value tree has no text position, so the lengths are named instead: 4 elements for 3 members
  // give "invalid length 4, expected 3 elements in array".
  const std::size_t size = record->as_array() ? record->as_array()->size() : 0;
  return record.fault("invalid length " + std::to_string(size) + ", expected " + std::to_string(element) +
                      " elements in array");
}

Result<std::int64_t> read_i64(const Node& n) {
  if (!n->is_integer()) return std::unexpected(type_fault(n, "i64"));
  if (auto v = n->as_i64()) return *v;
  // Reached by whole numbers outside the 64-bit signed range, such as 9223372036854775808: the
  // type is right, the value is not.
  return std::unexpected(n.fault("invalid value: " + found_text(n.value()) + ", expected i64"));
}

void write_i64(std::int64_t v, std::string& out) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not looked at. No terminator is written, hence the append up to
  // `r.ptr`.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace detail
}  // namespace plumwick::proto
