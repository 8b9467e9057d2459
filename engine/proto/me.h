// The account summary of GET /v2/me: the own public user keys, the devices,
// the spaces, the documents shared with the user and the user name. The
// three lists default to empty (null is refused); the array form may end
// after `user`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/devices.h"
#include "engine/proto/shares.h"
#include "engine/proto/spaces.h"
#include "engine/proto/users.h"
#include "engine/proto/usernames.h"

namespace plumwick::proto {

struct MeResponse {
  UserKeysDto user;
  std::vector<DeviceInfoV2> devices;
  std::vector<SpaceMembership> spaces;
  std::vector<SharedDoc> shared;
  std::optional<UsernameClaimDto> username;
  std::optional<std::int64_t> username_next_change;
  bool operator==(const MeResponse&) const = default;
};

template <>
struct Members<MeResponse> {
  static constexpr std::string_view name = "MeResponse";
  static auto members() {
    using M = MeResponse;
    return std::tuple{req("user", &M::user),         def("devices", &M::devices),
                      def("spaces", &M::spaces),     def("shared", &M::shared),
                      opt("username", &M::username), opt("usernameNextChange", &M::username_next_change)};
  }
};

}  // namespace plumwick::proto
