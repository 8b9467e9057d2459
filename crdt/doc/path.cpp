/*
 * Gives document paths their hash, their kind, and their JSON and text forms. A `SharedPath` holds
 * its segments behind one shared pointer, and an empty path is a null pointer that reads as one
 * static empty `Path`. Reading a path from JSON runs each element through `json::scalar_text`,
 * which in turn uses `path::double_text` for doubles, so numbers and booleans end up as plain text
 * segments.
 */
#include "crdt/doc/path.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

#include "crdt/units/text_units.h"

namespace plumwick {

// Each step mixes the running value back in, so the order of the segments matters as well as their
// content. It rests on `std::hash`, whose results may differ between library builds, so the value
// suits in-memory tables and not stored data.
std::size_t PathHash::operator()(const Path& path) const noexcept {
  std::uint64_t h = 0x243f6a8885a308d3ULL ^ path.size();
  for (const std::string& seg : path) {
    h ^= std::hash<std::string_view>{}(seg) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

SharedPath::SharedPath(const Path& path) : p_(path.empty() ? nullptr : std::make_shared<const Path>(path)) {}

// The test for empty runs before the move, so it sees the caller's segments. Since each empty path
// becomes a null pointer, two of them count as `same` without an allocation.
SharedPath::SharedPath(Path&& path)
    : p_(path.empty() ? nullptr : std::make_shared<const Path>(std::move(path))) {}

SharedPath::SharedPath(std::initializer_list<std::string> segments)
    : p_(segments.size() == 0 ? nullptr : std::make_shared<const Path>(segments)) {}

const Path& SharedPath::no_segments() {
  static const Path kEmpty;
  return kEmpty;
}

namespace {

// Segments are compared as views: a length check, then the bytes.
bool is(const std::string& segment, std::string_view word) { return std::string_view(segment) == word; }

}  // namespace

// Lengths are matched exactly: ["b", x, "t"] is Text and ["b", x, "a", y] is Register, while ["b",
// x] or an unlisted third segment gives Any. Any is the fallback for unfamiliar paths, not an
// error.
PathKind path_kind(const Path& path) {
  const std::size_t n = path.size();
  if (n == 0) return PathKind::Any;
  const std::string& first = path[0];
  if (is(first, "b")) {
    if (n == 3) {
      const std::string& third = path[2];
      if (is(third, "t")) return PathKind::Text;
      if (is(third, "pos") || is(third, "del") || is(third, "type") || is(third, "color"))
        return PathKind::Register;
    } else if (n == 4) {
      const std::string& third = path[2];
      if (is(third, "a") || is(third, "col")) return PathKind::Register;
      if (is(third, "cell")) return PathKind::Text;
    }
    return PathKind::Any;
  }
  if (is(first, "cmt")) {
    if (n == 3) return is(path[2], "t") ? PathKind::Text : PathKind::Register;
    return PathKind::Any;
  }
  if (is(first, "prop")) {
    if (n == 2) return PathKind::Register;
    if (n == 3) return is(path[2], "t") ? PathKind::Text : PathKind::Register;
    return PathKind::Any;
  }
  if (is(first, "title")) return n == 1 ? PathKind::Text : PathKind::Any;
  // Only the four-segment form is settled here. ["schema", x] goes on to the table below and is a
  // Register.
  if (is(first, "schema") && n == 4) return is(path[2], "opt") ? PathKind::Register : PathKind::Any;
  if (n == 2) {
    static constexpr std::string_view kMaps[] = {"m",   "s",    "tag",    "att",    "tpl",
                                                 "fav", "pref", "tagdef", "search", "schema"};
    for (std::string_view m : kMaps)
      if (is(first, m)) return PathKind::Register;
  }
  if (n == 3 && (is(first, "view") || is(first, "thread"))) return PathKind::Register;
  return PathKind::Any;
}

std::size_t count_code_points(std::string_view utf8) { return utf::code_point_count(utf8); }

namespace path {

std::string double_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Zero has no useful digits or exponent to place, so it is written directly, with its sign kept.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = 0;
  std::string_view exp = sci.substr(epos + 1);
  // `to_chars` writes "e+02" but `from_chars` takes no plus sign; left in, it would leave `e` at
  // 0.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), e);
  const int n = static_cast<int>(digits.size());
  // `k` is the power of ten of the last digit and `kk` the number of digits before the point. For
  // 12.25 the digits are 1225 and `e` is 1, so `k` is -2 and `kk` is 2, giving "12" and "25". For
  // 100.0 the single digit 1 has `k` 2, so two zeros follow it.
  const int k = e - (n - 1);
  const int kk = e + 1;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.001, `kk` is -2, so two zeros go between the point and the digit.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::optional<Path> from_json(const json::Value& value) {
  const json::Array* arr = value.as_array();
  if (!arr) return std::nullopt;
  Path out;
  out.reserve(arr->size());
  for (const json::Value& el : *arr) {
    // Null has to be refused here, because `scalar_text` would turn it into the segment "null".
    if (el.is_null() || el.is_array() || el.is_object()) return std::nullopt;
    std::optional<std::string> seg = json::scalar_text(el);
    if (!seg) return std::nullopt;
    out.push_back(std::move(*seg));
  }
  return out;
}

json::Value to_json(const Path& path) {
  json::Array arr;
  arr.reserve(path.size());
  for (const std::string& seg : path) arr.emplace_back(seg);
  return json::Value(std::move(arr));
}

}  // namespace path

namespace json {

std::optional<std::string> scalar_text(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return std::string("null");
    case Kind::boolean:
      return std::string(*value.as_bool() ? "true" : "false");
    case Kind::number:
      // Integer forms are tried first; `as_double` is then read without a check, so it must hold a
      // value for a number that is neither.
      if (auto u = value.as_u64()) return std::to_string(*u);
      if (auto i = value.as_i64()) return std::to_string(*i);
      return path::double_text(*value.as_double());
    case Kind::string:
      return std::string(*value.as_string());
    case Kind::array:
    case Kind::object:
      break;
  }
  return std::nullopt;
}

}  // namespace json
}  // namespace plumwick
