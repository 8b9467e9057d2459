/*
 * Reads typed values out of one JSON object, with every getter going through the same member
 * lookup, so that a missing key and a value of the wrong kind give the same default.
 */
#include "engine/sync/team_commands/op_args.h"

namespace plumwick::sync::team_ops {

const json::Value* OpArgs::member(std::string_view key) const {
  // An operation that is not an object has no members, so each getter then gives its default.
  const json::Object* o = op_.as_object();
  return o ? o->find(key) : nullptr;
}

std::string OpArgs::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::optional<std::string> OpArgs::opt_text(std::string_view key) const {
  const json::Value* v = member(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(*v->as_string());
}

bool OpArgs::flag_on(std::string_view key) const {
  const json::Value* v = member(key);
  return !(v && v->is_bool() && !*v->as_bool());
}

bool OpArgs::flag_off(std::string_view key) const {
  const json::Value* v = member(key);
  return v && v->is_bool() && *v->as_bool();
}

std::int64_t OpArgs::integer(std::string_view key, std::int64_t fallback) const {
  const json::Value* v = member(key);
  if (!v || !v->is_integer()) return fallback;
  return v->as_i64().value_or(fallback);
}

}  // namespace plumwick::sync::team_ops
