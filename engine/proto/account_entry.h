// One account of this machine as the settings file lists it: its id (also
// its folder's name), when it was added, its colour and how it came to be.
// Written with all four members, `color` and `origin` as null when none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/proto/codec.h"

namespace plumwick::proto {

struct AccountEntry {
  std::string id;
  std::int64_t created_at = 0;
  std::optional<std::string> color;   // "#" and six upper-case hex digits
  std::optional<std::string> origin;  // "new" or "legacy-0.8"
  bool operator==(const AccountEntry&) const = default;
};

template <>
struct Members<AccountEntry> {
  static constexpr std::string_view name = "AccountEntry";
  static auto members() {
    return std::tuple{req("id", &AccountEntry::id), req("createdAt", &AccountEntry::created_at),
                      opt_null("color", &AccountEntry::color), opt_null("origin", &AccountEntry::origin)};
  }
};

PW_PROTO_EXTERN(AccountEntry);

}  // namespace plumwick::proto
