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
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/json/json.h"

namespace plumwick {

using Path = std::vector<std::string>;

// An immutable path shared by every op and undo entry that names it: a copy
// shares the segments (one atomic count) instead of copying them, so typing
// into one text builds its path once. It reads like a `Path` and converts to
// one wherever a `const Path&` is taken.
class SharedPath {
 public:
  using value_type = std::string;
  using const_iterator = Path::const_iterator;
  using iterator = Path::const_iterator;
  using size_type = std::size_t;

  SharedPath() = default;
  SharedPath(const Path& path);
  SharedPath(Path&& path);
  SharedPath(std::initializer_list<std::string> segments);

  const Path& get() const { return p_ ? *p_ : no_segments(); }
  operator const Path&() const { return get(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return !p_ || p_->empty(); }
  const std::string& operator[](std::size_t i) const { return get()[i]; }
  const std::string& front() const { return get().front(); }
  const std::string& back() const { return get().back(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  // The same shared segments (not only equal ones).
  bool same(const SharedPath& other) const { return p_ == other.p_; }

  friend bool operator==(const SharedPath& a, const SharedPath& b) { return a.p_ == b.p_ || a.get() == b.get(); }
  friend bool operator==(const SharedPath& a, const Path& b) { return a.get() == b; }

 private:
  static const Path& no_segments();
  std::shared_ptr<const Path> p_;
};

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
