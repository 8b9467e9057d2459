// Document paths.
//
// A document is a flat set of registers and sequences, each addressed by a
// `Path`: a vector of text segments such as ["m", "icon"] or
// ["b", block id, "t"]. `path_kind` says whether a path may hold a register, a
// text sequence, or either. This header also reads paths out of JSON arrays,
// lists the registers directly under a one-segment prefix, and counts code
// points the way operation counters do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/json.h"

namespace plumwick {

using Path = std::vector<std::string>;

// Hashes every segment of a path.
struct PathHash {
  std::size_t operator()(const Path& path) const noexcept;
};

enum class PathKind : std::uint8_t { Register, Text, Any };

PathKind path_kind(const Path& path);

// Number of Unicode code points of a UTF-8 text: the bytes that are not
// continuation bytes (0x80..0xBF).
std::size_t count_code_points(std::string_view utf8);

namespace json {

// The text of a scalar: "null", "true", "false", a number's decimal text, a
// text itself; none for an array or an object. Doubles take the shortest
// round-trip form of `path::double_text`.
std::optional<std::string> scalar_text(const Value& value);

}  // namespace json

namespace path {

// A JSON array of texts, numbers and booleans as a path; none for anything
// else (a null, array or object element spoils the whole path).
std::optional<Path> from_json(const json::Value& value);

// The path as a JSON array of texts.
json::Value to_json(const Path& path);

// The shortest text that reads back to `x`: 100.0, 12.25, 0.001, 1e21,
// 1.5e-7 (exponent form below 1e-5 and from 1e16 on).
std::string double_text(double x);

// Every register of `table` whose path has exactly two segments, the first
// equal to `prefix`, and whose value is not null, as (path, value) pointers.
// `table` maps Path to a register with a `value` member; the order is the
// table's own.
template <class Table>
auto registers_under(const Table& table, std::string_view prefix) {
  using Reg = typename Table::mapped_type;
  std::vector<std::pair<const Path*, const json::Value*>> out;
  for (const auto& [p, r] : table) {
    const Reg& reg = r;
    if (p.size() == 2 && p[0] == prefix && !reg.value.is_null()) out.emplace_back(&p, &reg.value);
  }
  return out;
}

// The same selection as copies of (second segment, value).
template <class Table>
std::vector<std::pair<std::string, json::Value>> entries_under(const Table& table,
                                                               std::string_view prefix) {
  std::vector<std::pair<std::string, json::Value>> out;
  for (const auto& [p, v] : registers_under(table, prefix)) out.emplace_back((*p)[1], *v);
  return out;
}

}  // namespace path
}  // namespace plumwick
