// The strict codec of sync records: one member table per record type drives
// its reader, its compact writer and its value writer.
//
// A record declares its name and its members, in declaration order (the order
// of writing and of the array form), by specialising `proto::Members`:
//
//   struct Share {
//     std::int64_t id = 0;
//     std::string user;
//     std::optional<std::string> note;
//     std::vector<std::string> tags;
//   };
//
//   template <>
//   struct proto::Members<Share> {
//     static constexpr std::string_view name = "Share";  // "struct Share"
//     static constexpr bool deny_unknown = false;         // may be left out
//     static auto members() {
//       return std::tuple{
//           req("id", &Share::id),        // required: always written
//           req("user", &Share::user),
//           opt("note", &Share::note),    // optional: left out when none
//           def("tags", &Share::tags)};   // defaulted: T{} when absent
//     }
//   };
//
// Presence classes: `req` (absent is "missing field `k`", null is a type
// error), `opt` on a std::optional member (absent or null read as none; none
// is left out when written), `opt_null` (the same, but none is written as
// null: for records kept only in local storage), `def` (absent takes the
// fallback, T{} unless given; null is a type error; always written). A
// member whose position must stand in the array form although it may be
// absent from the object form is marked `.required_in_array()`.
//
// Reading accepts the object form (keys in any order, unknown keys skipped
// whole unless the record denies them, a declared key twice is "duplicate
// field `k`") and the array form (the members in declaration order; a short
// array is "invalid length N, expected struct Name with M elements" when a
// required member is left out, N being that member's position, counted from
// 0; one element too many is "trailing characters"). Integers are strict
// 64-bit: no fraction, no exponent, no digits in a string. Faults end with " at line L column C" when read from
// text. Type errors name the kind of value found but never quote a text, so
// tokens and keys held in texts cannot reach a message.
//
// Member types: std::string, std::int64_t, bool, json::Value (any value),
// another record, std::vector<T> and std::map<std::string, T> (written in
// ascending byte order of the keys) of those. Another type joins by
// specialising `proto::Field` (see the scalar ones below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "crdt/json/json_cursor.h"
#include "crdt/json/json_record.h"

namespace plumwick::proto {

using json::Node;

// ---- Member tables ---------------------------------------------------------

template <class T>
struct Members;

template <class T>
concept Record = requires {
  { Members<T>::name } -> std::convertible_to<std::string_view>;
  Members<T>::members();
};

enum class Presence : std::uint8_t { required, optional, optional_null, defaulted };

template <class R, class F, Presence P>
struct Member {
  using record_type = R;
  using field_type = F;
  static constexpr Presence presence = P;
  std::string_view key;
  F R::*ptr;
  F fallback{};
  // In the array form the position must be there even though the member is
  // optional or defaulted (null still reads as none).
  bool in_array = false;

  constexpr Member required_in_array() const {
    Member m = *this;
    m.in_array = true;
    return m;
  }
};

template <class R, class F>
constexpr Member<R, F, Presence::required> req(std::string_view key, F R::*ptr) {
  return {key, ptr, {}};
}
template <class R, class F>
constexpr Member<R, std::optional<F>, Presence::optional> opt(std::string_view key, std::optional<F> R::*ptr) {
  return {key, ptr, {}};
}
template <class R, class F>
constexpr Member<R, std::optional<F>, Presence::optional_null> opt_null(std::string_view key,
                                                                        std::optional<F> R::*ptr) {
  return {key, ptr, {}};
}
template <class R, class F>
Member<R, F, Presence::defaulted> def(std::string_view key, F R::*ptr, F fallback = F{}) {
  return {key, ptr, std::move(fallback)};
}

// ---- Faults ----------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string",
// "sequence" or "map": what was found, never the contents of a text.
std::string found_text(const json::Value& v);
// "invalid type: <found>, expected <expected>", located at the value.
Error type_fault(const Node& n, std::string_view expected);

namespace detail {
Error missing_fault(const Node& record, std::string_view key);
Error duplicate_fault(const Node& record, std::uint32_t offset, std::string_view key);
Error unknown_fault(const Node& record, std::size_t member, std::string_view key,
                    std::span<const std::string_view> keys);
Error short_fault(const Node& record, std::size_t position, std::string_view name, std::size_t members);
Error long_fault(const Node& record, std::size_t element);
Result<std::int64_t> read_i64(const Node& n);
void write_i64(std::int64_t v, std::string& out);
}  // namespace detail

// ---- Field types -----------------------------------------------------------

// How one member type reads and writes: read(node), write(value, out) for
// the compact text, value(value) for the value tree; `expecting` names the
// type in type errors. scan(cursor, out), where given, reads the type
// straight from the text in one pass; it only says whether the value read,
// since a text that does not is read again through `read` for its fault.
template <class T>
struct Field;

namespace detail {
// Scans one value of type T into `out`, replacing it: through the type's own
// scan, or else through a value tree of just that value.
template <class T>
bool scan_field(json::Cursor& c, T& out) {
  if constexpr (requires { Field<T>::scan(c, out); }) {
    return Field<T>::scan(c, out);
  } else {
    json::Value v;
    if (!c.value(v)) return false;
    auto r = Field<T>::read(Node(v));
    if (!r) return false;
    out = std::move(*r);
    return true;
  }
}
}  // namespace detail

template <>
struct Field<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Result<std::string> read(const Node& n) {
    if (const std::string* s = n->string_ptr()) return *s;
    return std::unexpected(type_fault(n, expecting));
  }
  static bool scan(json::Cursor& c, std::string& out) { return c.string(out); }
  static void write(const std::string& v, std::string& out) { json::write_string(v, out); }
  static json::Value value(const std::string& v) { return v; }
};

template <>
struct Field<std::int64_t> {
  static constexpr std::string_view expecting = "i64";
  static Result<std::int64_t> read(const Node& n) { return detail::read_i64(n); }
  static bool scan(json::Cursor& c, std::int64_t& out) { return c.integer(out); }
  static void write(std::int64_t v, std::string& out) { detail::write_i64(v, out); }
  static json::Value value(std::int64_t v) { return v; }
};

template <>
struct Field<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Result<bool> read(const Node& n) {
    if (auto b = n->as_bool()) return *b;
    return std::unexpected(type_fault(n, expecting));
  }
  static bool scan(json::Cursor& c, bool& out) { return c.boolean(out); }
  static void write(bool v, std::string& out) { out += v ? "true" : "false"; }
  static json::Value value(bool v) { return v; }
};

// Any JSON value, kept as it was read.
template <>
struct Field<json::Value> {
  static constexpr std::string_view expecting = "any value";
  static Result<json::Value> read(const Node& n) { return n.value(); }
  static bool scan(json::Cursor& c, json::Value& out) { return c.value(out); }
  static void write(const json::Value& v, std::string& out) { json::write(v, out); }
  static json::Value value(const json::Value& v) { return v; }
};

template <class T>
struct Field<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Result<std::vector<T>> read(const Node& n) {
    const json::Array* a = n->as_array();
    if (!a) return std::unexpected(type_fault(n, expecting));
    std::vector<T> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(PW_TRY(Field<T>::read(n.element(i))));
    return out;
  }
  static bool scan(json::Cursor& c, std::vector<T>& out) {
    out.clear();
    if (!c.enter('[')) return false;
    for (bool first = true, more = false;;) {
      if (!c.next(']', first, more)) return false;
      if (!more) return true;
      if (!detail::scan_field(c, out.emplace_back())) return false;
    }
  }
  static void write(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Field<T>::write(v[i], out);
    }
    out += ']';
  }
  static json::Value value(const std::vector<T>& v) {
    json::Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(Field<T>::value(e));
    return a;
  }
};

// A map from text keys, written in ascending byte order of its keys. A key
// repeated inside the object keeps its last value.
template <class T>
struct Field<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static Result<std::map<std::string, T>> read(const Node& n) {
    const json::Object* o = n->as_object();
    if (!o) return std::unexpected(type_fault(n, expecting));
    std::map<std::string, T> out;
    for (std::size_t i = 0; i < o->size(); ++i)
      out.insert_or_assign(o->at_index(i).key(), PW_TRY(Field<T>::read(n.member_at(i))));
    return out;
  }
  static bool scan(json::Cursor& c, std::map<std::string, T>& out) {
    out.clear();
    if (!c.enter('{')) return false;
    for (bool first = true, more = false;;) {
      if (!c.next('}', first, more)) return false;
      if (!more) return true;
      std::string_view key;
      if (!c.key(key)) return false;
      T& slot = out[std::string(key)];
      slot = T{};
      if (!detail::scan_field(c, slot)) return false;
    }
  }
  static void write(const std::map<std::string, T>& v, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      json::write_string(k, out);
      out += ':';
      Field<T>::write(e, out);
    }
    out += '}';
  }
  static json::Value value(const std::map<std::string, T>& v) {
    json::Object o;
    for (const auto& [k, e] : v) o.insert(k, Field<T>::value(e));
    return o;
  }
};

// ---- Records ---------------------------------------------------------------

namespace detail {

template <class Tuple, class F, std::size_t... I>
void for_each_member(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t)), ...);
}
template <class Tuple, class F>
void for_each_member(const Tuple& t, F&& f) {
  for_each_member(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>());
}
// Calls f with the member at runtime index `i`.
template <class Tuple, class F, std::size_t... I>
void with_member(const Tuple& t, std::size_t i, F&& f, std::index_sequence<I...>) {
  ((I == i ? (f(std::get<I>(t)), 0) : 0), ...);
}
template <class Tuple, class F>
void with_member(const Tuple& t, std::size_t i, F&& f) {
  with_member(t, i, f, std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

template <class T>
constexpr bool denies_unknown() {
  if constexpr (requires { Members<T>::deny_unknown; }) return Members<T>::deny_unknown;
  else return false;
}

template <class M>
constexpr bool is_optional = M::presence == Presence::optional || M::presence == Presence::optional_null;

// Reads one member's value into `out`.
template <class M, class R>
Result<void> read_member(const M& m, const Node& v, R& out) {
  if constexpr (is_optional<M>) {
    using Inner = typename M::field_type::value_type;
    if (v->is_null()) {
      (out.*m.ptr).reset();
      return {};
    }
    out.*m.ptr = PW_TRY(Field<Inner>::read(v));
  } else {
    out.*m.ptr = PW_TRY(Field<typename M::field_type>::read(v));
  }
  return {};
}

// Scans one member's value into `out`.
template <class M, class R>
bool scan_member(const M& m, json::Cursor& c, R& out) {
  if constexpr (is_optional<M>) {
    auto& slot = out.*m.ptr;
    if (c.peek() == 'n') {
      slot.reset();
      return c.null();
    }
    return scan_field(c, slot.emplace());
  } else {
    return scan_field(c, out.*m.ptr);
  }
}

}  // namespace detail

template <Record T>
struct Field<T> {
  static Result<T> read(const Node& n) {
    const auto members = Members<T>::members();
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(members)>>;
    T out{};
    if (const json::Array* a = n->as_array()) {
      std::optional<Error> fault;
      std::size_t i = 0;
      detail::for_each_member(members, [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if (fault) return;
        if (i < a->size()) {
          if (auto r = detail::read_member(m, n.element(i), out); !r) fault = std::move(r).error();
        } else if (M::presence == Presence::required || m.in_array) {
          fault = detail::short_fault(n, i, Members<T>::name, count);
        } else if constexpr (M::presence == Presence::defaulted) {
          out.*m.ptr = m.fallback;
        }
        ++i;
      });
      if (fault) return std::unexpected(std::move(*fault));
      if (a->size() > count) return std::unexpected(detail::long_fault(n, count));
      return out;
    }
    const json::Object* o = n->as_object();
    if (!o) return std::unexpected(type_fault(n, "struct " + std::string(Members<T>::name)));

    std::string_view keys[count];
    {
      std::size_t k = 0;
      detail::for_each_member(members, [&](const auto& m) { keys[k++] = m.key; });
    }
    const auto index_of = [&](std::string_view key) -> std::size_t {
      for (std::size_t k = 0; k < count; ++k)
        if (keys[k] == key) return k;
      return count;
    };

    // The first fault as it stands in the text: a repeated declared key, an
    // unknown key when they are denied, or a member that does not read.
    std::optional<Error> fault;
    std::size_t fault_order = static_cast<std::size_t>(-1);
    std::vector<std::string_view> repeated;
    if (const auto* reps = n.repeats()) {
      for (const auto& [key, offset] : *reps) {
        if (index_of(key) == count) continue;
        repeated.push_back(key);
        if (!fault) {
          fault = detail::duplicate_fault(n, offset, key);
          fault_order = offset;
        }
      }
    }
    bool seen[count] = {};
    for (std::size_t i = 0; i < o->size(); ++i) {
      const std::size_t order = n.order_of(i);
      if (order > fault_order) break;
      const std::string& key = o->at_index(i).key();
      const std::size_t k = index_of(key);
      if (k == count) {
        if constexpr (detail::denies_unknown<T>()) {
          fault = detail::unknown_fault(n, i, key, std::span<const std::string_view>(keys, count));
          break;
        }
        continue;
      }
      seen[k] = true;
      // A repeated key's first value is gone; the repeat is the fault.
      bool again = false;
      for (std::string_view r : repeated) again = again || r == key;
      if (again) continue;
      detail::with_member(members, k, [&](const auto& m) {
        if (auto r = detail::read_member(m, n.member_at(i), out); !r) fault = std::move(r).error();
      });
      if (fault) break;
    }
    if (fault) return std::unexpected(std::move(*fault));

    std::size_t k = 0;
    detail::for_each_member(members, [&](const auto& m) {
      using M = std::decay_t<decltype(m)>;
      if (!fault && !seen[k]) {
        if constexpr (M::presence == Presence::required) fault = detail::missing_fault(n, m.key);
        else if constexpr (M::presence == Presence::defaulted) out.*m.ptr = m.fallback;
      }
      ++k;
    });
    if (fault) return std::unexpected(std::move(*fault));
    return out;
  }

  // The same rules in one pass; anything that would be a fault, and a
  // declared key met twice, stops it.
  static bool scan(json::Cursor& c, T& out) {
    const auto members = Members<T>::members();
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(members)>>;
    out = T{};
    if (c.peek() == '[') {
      if (!c.enter('[')) return false;
      bool ok = true;
      bool first = true;
      bool more = true;
      detail::for_each_member(members, [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if (!ok) return;
        if (more && !c.next(']', first, more)) ok = false;
        else if (more) ok = detail::scan_member(m, c, out);
        else if (M::presence == Presence::required || m.in_array) ok = false;
        else if constexpr (M::presence == Presence::defaulted) out.*m.ptr = m.fallback;
      });
      // The array must end here.
      return ok && (!more || (c.next(']', first, more) && !more));
    }
    if (!c.enter('{')) return false;
    std::string_view keys[count];
    {
      std::size_t k = 0;
      detail::for_each_member(members, [&](const auto& m) { keys[k++] = m.key; });
    }
    bool seen[count] = {};
    for (bool first = true, more = false;;) {
      if (!c.next('}', first, more)) return false;
      if (!more) break;
      std::string_view key;
      if (!c.key(key)) return false;
      std::size_t k = 0;
      while (k < count && keys[k] != key) ++k;
      bool ok = true;
      if (k == count) {
        if (detail::denies_unknown<T>() || !c.skip()) return false;
        continue;
      }
      if (seen[k]) return false;
      seen[k] = true;
      detail::with_member(members, k, [&](const auto& m) { ok = detail::scan_member(m, c, out); });
      if (!ok) return false;
    }
    bool ok = true;
    std::size_t k = 0;
    detail::for_each_member(members, [&](const auto& m) {
      using M = std::decay_t<decltype(m)>;
      if (!seen[k++]) {
        if constexpr (M::presence == Presence::required) ok = false;
        else if constexpr (M::presence == Presence::defaulted) out.*m.ptr = m.fallback;
      }
    });
    return ok;
  }

  static void write(const T& v, std::string& out) {
    out += '{';
    bool first = true;
    detail::for_each_member(Members<T>::members(), [&](const auto& m) {
      using M = std::decay_t<decltype(m)>;
      const auto& f = v.*m.ptr;
      if constexpr (detail::is_optional<M>) {
        if (!f && M::presence == Presence::optional) return;
      }
      if (!first) out += ',';
      first = false;
      json::write_string(m.key, out);
      out += ':';
      if constexpr (detail::is_optional<M>) {
        if (f) Field<typename M::field_type::value_type>::write(*f, out);
        else out += "null";
      } else {
        Field<typename M::field_type>::write(f, out);
      }
    });
    out += '}';
  }

  static json::Value value(const T& v) {
    json::Object o;
    detail::for_each_member(Members<T>::members(), [&](const auto& m) {
      using M = std::decay_t<decltype(m)>;
      const auto& f = v.*m.ptr;
      if constexpr (detail::is_optional<M>) {
        if (f) o.insert(std::string(m.key), Field<typename M::field_type::value_type>::value(*f));
        else if (M::presence == Presence::optional_null) o.insert(std::string(m.key), nullptr);
      } else {
        o.insert(std::string(m.key), Field<typename M::field_type>::value(f));
      }
    });
    return o;
  }
};

// ---- Whole documents -------------------------------------------------------

namespace detail {
// The one-pass read of a whole text: none when it does not read.
template <class T>
std::optional<T> scan_text(std::string_view text) {
  json::Cursor c(text);
  std::optional<T> out(std::in_place);
  if (!scan_field(c, *out) || !c.end()) out.reset();
  return out;
}
// The read through a located value tree, which names the fault.
template <class T>
Result<T> read_document(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return Field<T>::read(doc->root());
}
}  // namespace detail

// Reads `T` (a record, a list of records, any member type) from a whole
// JSON text: only whitespace may surround it. The text is read in one pass;
// only one that does not read is parsed again for its located fault.
template <class T>
Result<T> read(std::string_view text) {
  if (auto out = detail::scan_text<T>(text)) return std::move(*out);
  return detail::read_document<T>(text);
}
template <class T>
Result<T> read(std::span<const std::uint8_t> bytes) {
  return read<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Reads `T` from a value tree (faults carry no position).
template <class T>
Result<T> read_value(const json::Value& v) {
  return Field<T>::read(Node(v));
}

// Appends the compact text of `v` to `out`.
template <class T>
void write(const T& v, std::string& out) {
  Field<T>::write(v, out);
}
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Field<T>::write(v, out);
  return out;
}
// The value tree with the compact writer's keys, order and omissions.
template <class T>
json::Value to_value(const T& v) {
  return Field<T>::value(v);
}

}  // namespace plumwick::proto

// A record's codec is compiled once, in the .cpp file beside its header,
// instead of in every file that reads or writes it: the header declares
// `PW_PROTO_EXTERN(Record)` after the record's member table, and its .cpp
// file holds `PW_PROTO_INSTANTIATE(Record)`. Both are written inside
// namespace plumwick::proto. A record without them is compiled where it is
// used, as any template.
#define PW_PROTO_CODEC_FUNCTIONS_(prefix, T)                           \
  namespace detail {                                                   \
  prefix std::optional<T> scan_text<T>(std::string_view);              \
  prefix Result<T> read_document<T>(std::string_view);                 \
  }                                                                    \
  prefix Result<T> read<T>(std::string_view);                          \
  prefix Result<T> read<T>(std::span<const std::uint8_t>);             \
  prefix Result<T> read_value<T>(const json::Value&);                  \
  PW_PROTO_WRITER_FUNCTIONS_(prefix, T)
#define PW_PROTO_WRITER_FUNCTIONS_(prefix, T)     \
  prefix void write<T>(const T&, std::string&);   \
  prefix std::string to_text<T>(const T&);        \
  prefix json::Value to_value<T>(const T&)
#define PW_PROTO_EXTERN(T) PW_PROTO_CODEC_FUNCTIONS_(extern template, T)
#define PW_PROTO_INSTANTIATE(T) PW_PROTO_CODEC_FUNCTIONS_(template, T)
// The same for a record that is only ever written (a view for the interface).
#define PW_PROTO_EXTERN_WRITER(T) PW_PROTO_WRITER_FUNCTIONS_(extern template, T)
#define PW_PROTO_INSTANTIATE_WRITER(T) PW_PROTO_WRITER_FUNCTIONS_(template, T)

