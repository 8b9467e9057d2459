// The members of one space as the server lists them, each with the keys the
// member published when the server sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/users.h"

namespace plumwick::proto {

struct MemberDto {
  std::string user_id;
  std::string role;  // any text, carried as it is
  std::int64_t added_at = 0;
  std::optional<UserKeysResponse> keys;
  bool operator==(const MemberDto&) const = default;
};

// GET /v2/spaces/{space}/members.
struct MembersResponse {
  std::vector<MemberDto> members;
  bool operator==(const MembersResponse&) const = default;
};

template <>
struct Members<MemberDto> {
  static constexpr std::string_view name = "MemberDto";
  static auto members() {
    using R = MemberDto;
    return std::tuple{req("userId", &R::user_id), req("role", &R::role), req("addedAt", &R::added_at),
                      opt("keys", &R::keys)};
  }
};

template <>
struct Members<MembersResponse> {
  static constexpr std::string_view name = "MembersResponse";
  static auto members() { return std::tuple{req("members", &MembersResponse::members)}; }
};

PW_PROTO_EXTERN(MemberDto);
PW_PROTO_EXTERN(MembersResponse);

}  // namespace plumwick::proto
