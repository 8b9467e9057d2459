// The server's summary of the signed-in account (GET "/v2/me"): its public
// user keys, its devices, the spaces it belongs to, the documents shared
// with it and its user name. Only `user` is required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The id of the first membership of kind "personal" with role "owner";
// "the account has no personal space yet: sync the first device and retry"
// when there is none.
Result<std::string> personal_space_of(const MeResponse& me);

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

PW_PROTO_EXTERN(MeResponse);

}  // namespace plumwick::proto
