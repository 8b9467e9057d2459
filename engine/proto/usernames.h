// User-name records: the signed claim, the body that claims a name, the
// server's answer, and the own user-name state `Mine` kept by the directory
// (stored and handed to the interface with none written as null; every
// member may be missing, `supported` then reads as true).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/crypto/team_signatures.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

using crypto::UsernameClaimDto;

struct UsernameClaimRequest {
  UsernameClaimDto claim;
  bool operator==(const UsernameClaimRequest&) const = default;
};

struct UsernameResponse {
  std::optional<UsernameClaimDto> claim;
  std::optional<std::int64_t> next_change_at;
  bool operator==(const UsernameResponse&) const = default;
};

struct Mine {
  std::optional<std::string> username;
  std::optional<std::int64_t> next_change_at;
  bool supported = true;
  bool operator==(const Mine&) const = default;
};

template <>
struct Members<UsernameClaimDto> {
  static constexpr std::string_view name = "UsernameClaimDto";
  static auto members() {
    using C = UsernameClaimDto;
    return std::tuple{req("name", &C::name), req("userId", &C::user_id), req("t", &C::t), req("sig", &C::sig)};
  }
};

template <>
struct Members<UsernameClaimRequest> {
  static constexpr std::string_view name = "UsernameClaimRequest";
  static auto members() { return std::tuple{req("claim", &UsernameClaimRequest::claim)}; }
};

template <>
struct Members<UsernameResponse> {
  static constexpr std::string_view name = "UsernameResponse";
  static auto members() {
    return std::tuple{opt("claim", &UsernameResponse::claim), opt("nextChangeAt", &UsernameResponse::next_change_at)};
  }
};

template <>
struct Members<Mine> {
  static constexpr std::string_view name = "Mine";
  static auto members() {
    return std::tuple{opt_null("username", &Mine::username), opt_null("nextChangeAt", &Mine::next_change_at),
                      def("supported", &Mine::supported, true)};
  }
};

PW_PROTO_EXTERN(UsernameClaimDto);
PW_PROTO_EXTERN(UsernameClaimRequest);
PW_PROTO_EXTERN(UsernameResponse);
PW_PROTO_EXTERN(Mine);

}  // namespace plumwick::proto
