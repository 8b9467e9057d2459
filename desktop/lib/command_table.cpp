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
      if (v.is_double()) return fmt::format("floating point `{}`", json::format_number(*v.as_double()));
      return fmt::format("integer `{}`", json::to_text(v));
    case json::Kind::string: return fmt::format("string {}", json::to_text(v));
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

}  // namespace

Args::Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

const json::Object& Args::all() const {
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
  const bool value_error = got.is_number() && !got.is_double() && expected.starts_with("u64");
  return invalid(key, fmt::format("invalid {}: {}, expected {}", value_error ? "value" : "type", describe(got),
                                  expected));
}

Result<std::string> Args::text(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(wrong(key, *v, "a string"));
  return *v->string_ptr();
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong(key, *v, "a string"));
  return std::optional<std::string>(*v->string_ptr());
}

Result<json::Value> Args::value(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

json::Value Args::opt_value(std::string_view key) const {
  const json::Value* v = get(key);
  return v ? *v : json::Value();
}

Result<json::Array> Args::list(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_array()) return std::unexpected(wrong(key, *v, "a sequence"));
  return *v->as_array();
}

Result<std::optional<json::Array>> Args::opt_list(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<json::Array>();
  if (!v->is_array()) return std::unexpected(wrong(key, *v, "a sequence"));
  return std::optional<json::Array>(*v->as_array());
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_array()) return std::unexpected(wrong(key, *v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->as_array()->size());
  for (const json::Value& item : *v->as_array()) {
    if (!item.is_string()) return std::unexpected(wrong(key, item, "a string"));
    out.push_back(*item.string_ptr());
  }
  return out;
}

Result<json::Object> Args::object(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_object()) return std::unexpected(wrong(key, *v, "a map"));
  return *v->as_object();
}

Result<std::optional<json::Object>> Args::opt_object(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<json::Object>();
  if (!v->is_object()) return std::unexpected(wrong(key, *v, "a map"));
  return std::optional<json::Object>(*v->as_object());
}

Result<bool> Args::boolean(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_bool()) return std::unexpected(wrong(key, *v, "a boolean"));
  return *v->as_bool();
}

Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_bool()) return std::unexpected(wrong(key, *v, "a boolean"));
  return std::optional<bool>(*v->as_bool());
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (auto n = v->as_u64()) return *n;
  return std::unexpected(wrong(key, *v, "u64"));
}

Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  if (auto n = v->as_u64()) return std::optional<std::uint64_t>(*n);
  return std::unexpected(wrong(key, *v, "u64"));
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (auto n = v->as_i64()) return *n;
  return std::unexpected(wrong(key, *v, "i64"));
}

Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  if (auto n = v->as_i64()) return std::optional<std::int64_t>(*n);
  return std::unexpected(wrong(key, *v, "i64"));
}

Result<double> Args::f64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (auto n = v->as_f64()) return *n;
  return std::unexpected(wrong(key, *v, "f64"));
}

Result<std::optional<double>> Args::opt_f64(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || v->is_null()) return std::optional<double>();
  if (auto n = v->as_f64()) return std::optional<double>(*n);
  return std::unexpected(wrong(key, *v, "f64"));
}

// ---- CommandTable ----

void CommandTable::declare(std::string_view name, Run run) {
  auto [it, fresh] = entries_.try_emplace(std::string(name));
  if (!fresh) panic(fmt::format("comando declarado dos veces: {}", name));
  it->second.name = std::string(name);
  it->second.run = run;
}

CommandTable::Entry& CommandTable::declared(std::string_view name) {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) panic(fmt::format("comando sin declarar: {}", name));
  if (it->second.available()) panic(fmt::format("comando registrado dos veces: {}", name));
  return it->second;
}

void CommandTable::add(std::string_view name, Handler handler) { declared(name).handler = std::move(handler); }

void CommandTable::add_deferred(std::string_view name, DeferredHandler handler) {
  declared(name).deferred = std::move(handler);
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

Error not_available(std::string_view name) {
  return Error("not_available", fmt::format("el comando {} no está disponible todavía", name));
}

}  // namespace plumwick::desktop
