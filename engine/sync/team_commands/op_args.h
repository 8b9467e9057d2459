// The arguments of one team operation, read from its JSON object by kind:
// a text (anything but a string reads as ""), an optional text (present
// only for a string, "" included), a flag that only the literal false turns
// off, one that only the literal true turns on, and the two numbers of the
// invitation operations with their defaults (seven days, one use), taken
// only from an integer that fits 64 signed bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/json/json.h"

namespace plumwick::sync::team_ops {

inline constexpr std::int64_t kDefaultInviteTtl = 604'800'000;

class OpArgs {
 public:
  explicit OpArgs(json::Value op) : op_(std::move(op)) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag_on(std::string_view key) const;   // default on
  bool flag_off(std::string_view key) const;  // default off
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  std::int64_t ttl() const { return integer("ttl", kDefaultInviteTtl); }
  std::int64_t max_uses() const { return integer("maxUses", 1); }

 private:
  const json::Value* member(std::string_view key) const;
  json::Value op_;
};

}  // namespace plumwick::sync::team_ops
