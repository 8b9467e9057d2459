// The own profile photo's state, kept only on this machine under
// "avatar.mine": the current photo's hash (none when removed or never set,
// written as null), when it last changed, and whether the change still has
// to be published to the account's spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/proto/codec.h"

namespace plumwick::proto {

struct MyAvatar {
  std::optional<std::string> h;  // lower-case hex SHA-256 of the full-size WebP
  std::int64_t at = 0;
  bool pending = false;
  bool operator==(const MyAvatar&) const = default;
};

template <>
struct Members<MyAvatar> {
  static constexpr std::string_view name = "MyAvatar";
  static auto members() {
    return std::tuple{opt_null("h", &MyAvatar::h).required_in_array(), req("at", &MyAvatar::at), def("pending", &MyAvatar::pending)};
  }
};

// The stored state, or the default state (no photo, at 0, not pending) when
// the text does not read.
MyAvatar my_avatar_or_default(std::string_view text);

PW_PROTO_EXTERN(MyAvatar);

}  // namespace plumwick::proto
