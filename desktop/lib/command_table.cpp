/*
 * Reads a call's arguments with uniform error texts, and keeps the map from command names to their
 * bodies. Each typed getter pairs a small reader function with the wording of the expected kind
 * and passes both to required or optional, which tell a missing key from a value of the wrong
 * kind. The table is filled in two steps, first declare and then one of the add functions, and
 * breaking that order is a panic rather than an error result.
 */
#include "desktop/lib/command_table.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/panic.h"

namespace plumwick::desktop {

namespace {

// How the argument error names what it got.
std::string describe(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return fmt::format("boolean `{}`", *v.as_bool() ? "true" : "false");
    case json::Kind::number:
      // Doubles are told apart from integers because the wording differs, and wrong() relies on
      // the same distinction.
      if (v.is_double()) return fmt::format("floating point `{}`", json::format_number(*v.as_double()));
      return fmt::format("integer `{}`", json::to_text(v));
    case json::Kind::string: return fmt::format("string {}", json::to_text(v));
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

}  // namespace

// The name is copied but the arguments are only referenced, so the JSON value must outlive this
// object. The dispatcher's task keeps it alive in its pending call.
Args::Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

const json::Object& Args::all() const {
  // A static object, so that the returned reference stays valid when the arguments are not an
  // object.
  static const json::Object empty;
  const json::Object* o = args_.as_object();
  return o ? *o : empty;
}

const json::Value* Args::get(std::string_view key) const { return args_.find(key); }

bool Args::has(std::string_view key) const { return get(key) != nullptr; }

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Error Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Error Args::wrong(std::string_view key, const json::Value& got, std::string_view expected) const {
  // An integer refused for u64 has the right type but lies out of range, so it is called an
  // invalid value: -1 gives "invalid value", while 1.5 or a string gives "invalid type".
  const bool value_error = got.is_number() && !got.is_double() && expected.starts_with("u64");
  return invalid(key, fmt::format("invalid {}: {}, expected {}", value_error ? "value" : "type", describe(got),
                                  expected));
}

// A required argument read by `get` (none: the wrong kind), and its
// optional form where a missing key and null both give none.
template <class Get>
auto Args::required(std::string_view key, std::string_view expected, Get get) const
    -> Result<typename std::invoke_result_t<Get, const json::Value&>::value_type> {
  // The reader parameter hides the member function of the same name, hence the explicit this. A
  // key holding null is present, so it goes on to the reader and is reported as the wrong kind,
  // not as missing.
  const json::Value* v = this->get(key);
  if (!v) return std::unexpected(missing(key));
  auto read = get(*v);
  if (!read) return std::unexpected(wrong(key, *v, expected));
  return std::move(*read);
}

template <class Get>
auto Args::optional(std::string_view key, std::string_view expected, Get get) const
    -> Result<std::invoke_result_t<Get, const json::Value&>> {
  const json::Value* v = this->get(key);
  // Gives a success holding an empty optional. A value of the wrong kind still fails below, so a
  // mistyped optional argument is not silently dropped.
  if (!v || v->is_null()) return std::invoke_result_t<Get, const json::Value&>();
  auto read = get(*v);
  if (!read) return std::unexpected(wrong(key, *v, expected));
  return read;
}

namespace {
// The readers for text, lists and objects copy, so the result does not depend on the call's
// arguments staying alive.
std::optional<std::string> read_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return *v.string_ptr();
}
std::optional<json::Array> read_list(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  return *v.as_array();
}
std::optional<json::Object> read_object(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  return *v.as_object();
}
std::optional<bool> read_bool(const json::Value& v) { return v.as_bool(); }
std::optional<std::uint64_t> read_u64(const json::Value& v) { return v.as_u64(); }
std::optional<std::int64_t> read_i64(const json::Value& v) { return v.as_i64(); }
std::optional<double> read_f64(const json::Value& v) { return v.as_f64(); }
}  // namespace

Result<std::string> Args::text(std::string_view key) const { return required(key, "a string", read_text); }
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  return optional(key, "a string", read_text);
}

Result<json::Value> Args::value(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

// Missing and null look the same here; has() tells them apart.
json::Value Args::opt_value(std::string_view key) const {
  const json::Value* v = get(key);
  return v ? *v : json::Value();
}

Result<json::Array> Args::list(std::string_view key) const { return required(key, "a sequence", read_list); }
Result<std::optional<json::Array>> Args::opt_list(std::string_view key) const {
  return optional(key, "a sequence", read_list);
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  json::Array items = PW_TRY(list(key));
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    // The error carries the list's key but describes the element: ["a", 3] is refused for integer
    // 3, and nothing of the list is returned. An empty array is accepted and gives an empty
    // vector.
    if (!item.is_string()) return std::unexpected(wrong(key, item, "a string"));
    out.push_back(*item.string_ptr());
  }
  return out;
}

Result<json::Object> Args::object(std::string_view key) const { return required(key, "a map", read_object); }
Result<std::optional<json::Object>> Args::opt_object(std::string_view key) const {
  return optional(key, "a map", read_object);
}
Result<bool> Args::boolean(std::string_view key) const { return required(key, "a boolean", read_bool); }
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
  return optional(key, "a boolean", read_bool);
}
Result<std::uint64_t> Args::u64(std::string_view key) const { return required(key, "u64", read_u64); }
Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  return optional(key, "u64", read_u64);
}
Result<std::int64_t> Args::i64(std::string_view key) const { return required(key, "i64", read_i64); }
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
  return optional(key, "i64", read_i64);
}
Result<double> Args::f64(std::string_view key) const { return required(key, "f64", read_f64); }
Result<std::optional<double>> Args::opt_f64(std::string_view key) const { return optional(key, "f64", read_f64); }

// ---- CommandTable ----

void CommandTable::declare(std::string_view name, Run run) {
  // try_emplace leaves an existing entry untouched and reports it through fresh, so a repeated
  // name is caught before its way of running could be overwritten.
  auto [it, fresh] = entries_.try_emplace(std::string(name));
  if (!fresh) panic(fmt::format("comando declarado dos veces: {}", name));
  it->second.name = std::string(name);
  it->second.run = run;
}

CommandTable::Entry& CommandTable::declared(std::string_view name) {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) panic(fmt::format("comando sin declarar: {}", name));
  // available() looks at all three kinds of body, so a name that has a plain handler cannot be
  // given a text or deferred one as well. The dispatcher can therefore test them in sequence
  // without hiding one behind another.
  if (it->second.available()) panic(fmt::format("comando registrado dos veces: {}", name));
  return it->second;
}

void CommandTable::add(std::string_view name, Handler handler) { declared(name).handler = std::move(handler); }

void CommandTable::add_text(std::string_view name, TextHandler handler) {
  declared(name).text_handler = std::move(handler);
}

void CommandTable::add_deferred(std::string_view name, DeferredHandler handler) {
  declared(name).deferred = std::move(handler);
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // The map is keyed by std::string, so the view is copied for the lookup. The returned pointer is
  // good for as long as the table lives, which is why a dispatched task holds the table too.
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  // The hash map's iteration order is unspecified; sorting makes the answer repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Error not_available(std::string_view name) {
  // Unlike the argument errors, this one has a code, so the interface can recognise it without
  // comparing text.
  return Error("not_available", fmt::format("el comando {} no está disponible todavía", name));
}

}  // namespace plumwick::desktop
