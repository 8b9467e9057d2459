// The project's JSON: one value type, one canonical writer, one reader.
//
// `Value` holds null, a boolean, a number, a text, an array or an object.
// Numbers keep their kind: a non-negative integer (uint64), a negative integer
// (int64 below zero) or a double; 5 and 5.0 are different values and are
// written differently. Objects keep their members in insertion order, and
// replacing a key keeps its place; lookups are hashed, so large objects stay
// fast.
//
// The canonical writer (`to_bytes`, `to_text`) gives one fixed text for one
// value: no whitespace, members in object order, doubles through
// `format_number`. `to_pretty_text` indents by two spaces for files people
// read. `parse` reads standard JSON text (127 levels deep at most; a repeated
// key keeps its first place and its last value). Reading wire records with
// strict member rules lives in crdt/json/json_record.h.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace plumwick::json {

class Value;
class Member;
using Array = std::vector<Value>;

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
enum class NumberKind : std::uint8_t { unsigned_int, negative_int, floating };

// An insertion-ordered map from text keys to values.
class Object {
 public:
  Object();
  Object(std::initializer_list<std::pair<std::string, Value>> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  // Room for `n` members without moving them again.
  void reserve(std::size_t n);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Position of `key` in member order, if present.
  std::optional<std::size_t> index_of(std::string_view key) const;

  // Sets `key` to `value`: a new key goes last, an existing key keeps its
  // place and takes the new value. Returns the stored value.
  Value& insert(std::string key, Value value);
  // The value under `key`, inserting null last when it is missing.
  Value& operator[](std::string_view key);
  // Builder form: obj.set("a", 1).set("b", "x").
  Object& set(std::string key, Value value) &;
  Object&& set(std::string key, Value value) &&;
  // Sets the member only when `value` holds one.
  template <class T>
  Object& set_opt(std::string key, const std::optional<T>& value) &;
  template <class T>
  Object&& set_opt(std::string key, const std::optional<T>& value) &&;

  // Removes `key`, keeping the order of the others. Linear in the size.
  std::optional<Value> remove(std::string_view key);
  void clear();

  const Member& at_index(std::size_t i) const;
  Member& at_index(std::size_t i);

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  // Equal when both hold the same keys with equal values, whatever the order
  // (compare `to_text` results to compare the written forms).
  bool operator==(const Object& other) const;

 private:
  std::optional<std::size_t> lookup(std::string_view key) const;
  void index_add(std::size_t i);
  void rebuild_index();

  std::vector<Member> members_;
  // Open-addressing table, used once the object outgrows a short scan: each
  // slot is (hash high bits << 32) | (member index + 1), 0 when empty.
  std::vector<std::uint64_t> slots_;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0)
        v_.template emplace<std::int64_t>(static_cast<std::int64_t>(n));
      else
        v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(n));
    } else {
      v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(n));
    }
  }
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const;
  bool is_null() const { return v_.index() == 0; }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_number() const { return kind() == Kind::number; }
  // A non-negative or negative integer (never a double).
  bool is_integer() const {
    return std::holds_alternative<std::uint64_t>(v_) || std::holds_alternative<std::int64_t>(v_);
  }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  // The number's kind; none for a value that is not a number.
  std::optional<NumberKind> number_kind() const;

  std::optional<bool> as_bool() const;
  // An integer that fits int64 (a double never does).
  std::optional<std::int64_t> as_i64() const;
  // A non-negative integer (a double never is one).
  std::optional<std::uint64_t> as_u64() const;
  // Any number as a double (integers converted); none for other kinds.
  std::optional<double> as_f64() const;
  // A double-kind number only.
  std::optional<double> as_double() const;
  // The text, or none when the value is not a text.
  std::optional<std::string_view> as_string() const;
  const std::string* string_ptr() const { return std::get_if<std::string>(&v_); }
  std::string* string_ptr() { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Member lookup for reading: the value under `key`, or a shared null when
  // this is not an object or has no such member. Chains: v["a"]["b"].
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  // Element lookup for reading: a shared null when out of range or not an array.
  const Value& at(std::size_t i) const;
  // The member under `key`, or nullptr.
  const Value* find(std::string_view key) const;

  // Kind-strict: integer 5 and double 5.0 differ; objects compare as maps.
  bool operator==(const Value& other) const;

  // A null value with static lifetime.
  static const Value& null();

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

class Member {
 public:
  Member(std::string key, Value value);
  const std::string& key() const { return key_; }
  Value value;

  template <std::size_t I>
  decltype(auto) get() const {
    if constexpr (I == 0) return (key_);
    else return (value);
  }
  template <std::size_t I>
  decltype(auto) get() {
    if constexpr (I == 0) return static_cast<const std::string&>(key_);
    else return (value);
  }

 private:
  friend class Object;
  std::string key_;
};

// ---- Writing ---------------------------------------------------------------

// The text of a double: "NaN", "Infinity", "-Infinity", "0.0", "-0.0", or the
// shortest digits that read back exactly, as 12.25, 100.0, 0.05 between 0.001
// and 10^7 and as 1.0E7, 9.99E-4 outside.
std::string format_number(double x);

// The canonical text. NaN and infinite doubles are written as null; bytes of
// a text that are not well-formed UTF-8 are written as U+FFFD.
std::vector<std::uint8_t> to_bytes(const Value& value);
std::string to_text(const Value& value);
// Appends the canonical text of `value` to `out`.
void write(const Value& value, std::string& out);
// Writes `text` as a JSON string literal (quotes included) onto `out`.
void write_string(std::string_view text, std::string& out);
// Appends an object of `members` (key and value pairs, in the order given:
// key order for a canonical text) to `out`.
template <class Members>
void write_members(const Members& members, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    write_string(key, out);
    out += ':';
    write(value, out);
  }
  out += '}';
}

// Two-space indented text: "key": value, one member or element per line,
// empty arrays and objects as [] and {}. No final newline.
std::string to_pretty_text(const Value& value);

// ---- Reading ---------------------------------------------------------------

inline constexpr int kMaxDepth = 127;

// Reads one JSON text (surrounding whitespace allowed). Errors read as the
// fault's description, " at line L column C".
Result<Value> parse(std::string_view text);
Result<Value> parse(std::span<const std::uint8_t> bytes);

// ---- Text order ------------------------------------------------------------

// Orders texts by their UTF-16 code units (bytewise for ASCII).
std::strong_ordering compare_text(std::string_view a, std::string_view b);
// Less-than form of compare_text, for std::sort and ordered containers.
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_text(a, b) < 0; }
};

// ---- Inline definitions ----------------------------------------------------

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
// Below `Member`, which must be complete where a compiler instantiates the
// vector's members (clang does at the class body).
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline const Member& Object::at_index(std::size_t i) const { return members_[i]; }
inline Member& Object::at_index(std::size_t i) { return members_[i]; }

inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

inline Member::Member(std::string key, Value v) : value(std::move(v)), key_(std::move(key)) {}

inline Object& Object::set(std::string key, Value value) & {
  insert(std::move(key), std::move(value));
  return *this;
}
inline Object&& Object::set(std::string key, Value value) && {
  insert(std::move(key), std::move(value));
  return std::move(*this);
}
template <class T>
Object& Object::set_opt(std::string key, const std::optional<T>& value) & {
  if (value) insert(std::move(key), Value(*value));
  return *this;
}
template <class T>
Object&& Object::set_opt(std::string key, const std::optional<T>& value) && {
  if (value) insert(std::move(key), Value(*value));
  return std::move(*this);
}

}  // namespace plumwick::json

template <>
struct std::tuple_size<plumwick::json::Member> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, plumwick::json::Member> {
  using type = const std::string;
};
template <>
struct std::tuple_element<1, plumwick::json::Member> {
  using type = plumwick::json::Value;
};
