// Reading typed records out of JSON, with the strict rules of wire records.
//
// A `Node` is a value plus, when it came from a `Document`, where it stood in
// the text; faults then end with " at line L column C". A `Record` reads one
// record (a JSON object, or an array holding the fields in order) member by
// member: ask for each field in declaration order, then call `finish()`.
//
//   Result<Share> read_share(json::Node n) {
//     json::Record r(n, "Share", 3);
//     Share s;
//     s.user = r.req<std::string>("user");
//     s.role = r.get_or<std::string>("role", "reader");
//     s.since = r.opt<std::int64_t>("since");
//     PW_TRY(r.deny_unknown().finish());
//     return s;
//   }
//
// Faults are reported as they stand in the text: a wrong type, a repeated
// declared key or (with deny_unknown) an unknown key, whichever comes first;
// then the first missing required field in declaration order. Wording:
// "missing field `k`", "duplicate field `k`", "unknown field `k`, expected
// one of `a`, `b`", "invalid type: string \"x\", expected u64", "invalid
// value: integer `-1`, expected u64", "invalid length 0, expected struct X
// with 2 elements".
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "crdt/json/json_source.h"

namespace plumwick::json {

class Document;

class Node {
 public:
  // A null node.
  Node() : value_(&Value::null()) {}
  // A value without positions (faults carry no line and column). The node
  // refers to `value`, which must outlive it.
  Node(const Value& value) : value_(&value) {}  // NOLINT: implicit on purpose

  // Whether faults found here carry a line and column.
  bool positioned() const { return source_ != nullptr; }

  const Value& value() const { return *value_; }
  const Value* operator->() const { return value_; }

  // The i-th element of an array node (null past the end).
  Node element(std::size_t i) const;
  // The member under `key` of an object node, if present.
  std::optional<Node> member(std::string_view key) const;
  // The member at position `i` of an object node.
  Node member_at(std::size_t i) const;

  // An error for a fault found at this value: `description`, then the
  // position of the value's end (or its start) when known.
  Error fault(std::string description, bool at_end = true) const;
  Error fault_at_key(std::size_t member, std::string description) const;
  Error fault_at_offset(std::uint32_t offset, std::string description) const;
  // Where child `i` (element or member key) stands: its byte offset when the
  // positions are known, else `i`. Orders faults as they stand in the text.
  std::size_t order_of(std::size_t child) const;
  // Keys of this object met more than once in the text, in text order.
  const std::vector<std::pair<std::string, std::uint32_t>>* repeats() const;

 private:
  friend class Document;
  Node(const Value* v, const detail::Source* s, std::string_view text)
      : value_(v), source_(s), text_(text) {}

  const Value* value_;
  const detail::Source* source_ = nullptr;
  std::string_view text_;
};

// A parsed text that remembers positions, for wire records and files whose
// faults must be located. Keep it alive (and in place) while its nodes are used.
class Document {
 public:
  static Result<Document> parse(std::string_view text);
  static Result<Document> parse(std::span<const std::uint8_t> bytes);

  Node root() const { return Node(&root_, source_.get(), text_); }
  const Value& value() const { return root_; }
  Value take() && { return std::move(root_); }

 private:
  std::string text_;
  Value root_;
  std::unique_ptr<detail::Source> source_;
};

// "invalid type: ..., expected ..." for a value met where `expected` was wanted.
std::string describe_value(const Value& v);
Error invalid_type(const Node& node, std::string_view expected);

// ---- Field types -----------------------------------------------------------

// How one field type reads: Read<T>::from(node) and Read<T>::expecting.
template <class T>
struct Read;

template <>
struct Read<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Result<bool> from(const Node& n);
};
template <>
struct Read<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Result<std::string> from(const Node& n);
};
template <>
struct Read<double> {
  static constexpr std::string_view expecting = "f64";
  static Result<double> from(const Node& n);
};
// Any value, null included.
template <>
struct Read<Value> {
  static constexpr std::string_view expecting = "any value";
  static Result<Value> from(const Node& n) { return n.value(); }
};
// The node itself, to read it by hand (positions kept).
template <>
struct Read<Node> {
  static constexpr std::string_view expecting = "any value";
  static Result<Node> from(const Node& n) { return n; }
};

namespace detail {
Result<std::int64_t> read_signed(const Node& n, std::int64_t lo, std::int64_t hi, std::string_view expecting);
Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t hi, std::string_view expecting);
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else return "u8";
}
}  // namespace detail

// Integers: a JSON integer inside T's range; a double is the wrong type.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Read<T> {
  static constexpr std::string_view expecting = detail::integer_name<T>();
  static Result<T> from(const Node& n) {
    if constexpr (std::is_signed_v<T>) {
      auto v = detail::read_signed(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expecting);
      if (!v) return std::unexpected(v.error());
      return static_cast<T>(*v);
    } else {
      auto v = detail::read_unsigned(n, std::numeric_limits<T>::max(), expecting);
      if (!v) return std::unexpected(v.error());
      return static_cast<T>(*v);
    }
  }
};

template <class T>
struct Read<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Result<std::vector<T>> from(const Node& n) {
    const Array* a = n->as_array();
    if (!a) return std::unexpected(invalid_type(n, expecting));
    std::vector<T> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(PW_TRY(Read<T>::from(n.element(i))));
    return out;
  }
};

// Reads a whole node as T.
template <class T>
Result<T> read_as(const Node& n) {
  return Read<T>::from(n);
}

// A list of records read by `read` (Node -> Result<T>).
template <class F>
auto list_of(F read) {
  using T = typename std::invoke_result_t<F, const Node&>::value_type;
  return [read](const Node& n) -> Result<std::vector<T>> {
    const Array* a = n->as_array();
    if (!a) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(PW_TRY(read(n.element(i))));
    return out;
  };
}

// ---- Records ---------------------------------------------------------------

class Record {
 public:
  // `name` names the record in faults ("struct Name"); `fields` is the
  // number of fields it declares (named by the short-array fault).
  Record(Node node, std::string_view name, std::size_t fields = 0);

  // A required field: absent is the missing-field fault; null is the wrong type.
  template <class T>
  T req(std::string_view key) {
    return req(key, [](const Node& n) { return Read<T>::from(n); });
  }
  template <class F>
  auto req(std::string_view key, F&& read) {
    using T = typename std::invoke_result_t<F, const Node&>::value_type;
    std::optional<Node> n = field(key, true);
    if (!n) return T{};
    return take(read(*n));
  }

  // An optional field: absent or null reads as none.
  template <class T>
  std::optional<T> opt(std::string_view key) {
    return opt(key, [](const Node& n) { return Read<T>::from(n); });
  }
  template <class F>
  auto opt(std::string_view key, F&& read) {
    using T = typename std::invoke_result_t<F, const Node&>::value_type;
    std::optional<Node> n = field(key, false);
    if (!n || n->value().is_null()) return std::optional<T>();
    auto v = read(*n);
    if (!v) {
      note(current_order_, std::move(v).error());
      return std::optional<T>();
    }
    return std::optional<T>(std::move(*v));
  }

  // A defaulted field: absent reads as `fallback`; null is the wrong type.
  template <class T>
  T get_or(std::string_view key, T fallback) {
    std::optional<Node> n = field(key, false);
    if (!n) return fallback;
    return take(Read<T>::from(*n));
  }

  // Turns members that no field asked for into faults (objects only).
  Record& deny_unknown() {
    deny_unknown_ = true;
    return *this;
  }

  // The first fault, if any; an array holding more elements than fields asked
  // for is a fault too.
  Result<void> finish();

 private:
  struct Fault {
    std::size_t order;  // position among the members, or past them
    Error error;
  };

  std::optional<Node> field(std::string_view key, bool required);
  void note(std::size_t order, Error e);
  template <class T>
  T take(Result<T> r) {
    if (r) return std::move(*r);
    note(current_order_, std::move(r).error());
    return T{};
  }

  Node node_;
  std::string name_;
  std::size_t fields_;
  bool deny_unknown_ = false;
  bool array_ = false;
  std::size_t next_element_ = 0;
  std::size_t current_order_ = 0;
  std::vector<std::string> asked_;
  std::optional<Fault> fault_;
};

// Parses `text` with positions and reads its root with `read`.
template <class F>
auto read_text(std::string_view text, F&& read) -> std::invoke_result_t<F, const Node&> {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read(doc->root());
}

}  // namespace plumwick::json
