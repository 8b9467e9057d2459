// Join requests: a request as the admins of a space see it and the list of
// them, a request as its sender sees it and the list of those, the body of
// an admin's decision, and the two lists the directory keeps between passes
// ("sync2.h2.req.{space}" and "sync2.h2.myreq").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/invite_record.h"
#include "engine/proto/users.h"

namespace plumwick::proto {

struct JoinRequestDto {
  std::string invite_id;
  std::string space_id;
  std::string user_id;
  std::int64_t at = 0;
  std::string state;  // "pending" until decided
  InviteRecordDto record;
  std::string invite_sig;  // the requester's claim: inviteSig, t and sig
  std::int64_t t = 0;
  std::string sig;
  std::optional<UserKeysResponse> keys;
  std::optional<std::string> decided_by;
  std::optional<std::int64_t> decided_at;
  bool operator==(const JoinRequestDto&) const = default;
};

// GET /v2/spaces/{space}/requests.
struct JoinRequestsResponse {
  std::vector<JoinRequestDto> requests;
  bool operator==(const JoinRequestsResponse&) const = default;
};

struct MyJoinRequestDto {
  std::string invite_id;
  std::string space_id;
  std::int64_t at = 0;
  std::string state;
  std::optional<std::int64_t> decided_at;
  bool operator==(const MyJoinRequestDto&) const = default;
};

// GET /v2/me/requests.
struct MyJoinRequestsResponse {
  std::vector<MyJoinRequestDto> requests;
  bool operator==(const MyJoinRequestsResponse&) const = default;
};

// POST /v2/spaces/{space}/requests/{user}. An approval names the invitation
// made for the requester.
struct JoinDecisionRequest {
  std::string invite_id;
  bool approve = false;
  std::optional<std::string> grant_invite_id;
};

// A stored request of a space, as its admins see it.
struct Req {
  std::string request_id;
  std::string space_id;
  std::string user_id;
  std::optional<std::string> username;
  std::int64_t at = 0;
  std::string role;
  std::string state;
  bool verified = false;  // the signature verified with keys the account trusts
  bool operator==(const Req&) const = default;
};

// A stored request the user sent.
struct MyReq {
  std::string request_id;
  std::string space_id;
  std::string title;
  std::int64_t at = 0;
  std::string state;
  bool operator==(const MyReq&) const = default;
};

template <>
struct Members<JoinRequestDto> {
  static constexpr std::string_view name = "JoinRequestDto";
  static auto members() {
    using R = JoinRequestDto;
    return std::tuple{req("inviteId", &R::invite_id),   req("spaceId", &R::space_id), req("userId", &R::user_id),
                      req("at", &R::at),                req("state", &R::state),      req("record", &R::record),
                      req("inviteSig", &R::invite_sig), req("t", &R::t),              req("sig", &R::sig),
                      opt("keys", &R::keys),            opt("decidedBy", &R::decided_by),
                      opt("decidedAt", &R::decided_at)};
  }
};

template <>
struct Members<JoinRequestsResponse> {
  static constexpr std::string_view name = "JoinRequestsResponse";
  static auto members() { return std::tuple{req("requests", &JoinRequestsResponse::requests)}; }
};

template <>
struct Members<MyJoinRequestDto> {
  static constexpr std::string_view name = "MyJoinRequestDto";
  static auto members() {
    using R = MyJoinRequestDto;
    return std::tuple{req("inviteId", &R::invite_id), req("spaceId", &R::space_id), req("at", &R::at),
                      req("state", &R::state), opt("decidedAt", &R::decided_at)};
  }
};

template <>
struct Members<MyJoinRequestsResponse> {
  static constexpr std::string_view name = "MyJoinRequestsResponse";
  static auto members() { return std::tuple{req("requests", &MyJoinRequestsResponse::requests)}; }
};

template <>
struct Members<JoinDecisionRequest> {
  static constexpr std::string_view name = "JoinDecisionRequest";
  static auto members() {
    using R = JoinDecisionRequest;
    return std::tuple{req("inviteId", &R::invite_id), req("approve", &R::approve),
                      opt("grantInviteId", &R::grant_invite_id)};
  }
};

// `username` is written as null when none, and its position must stand in
// the array form.
template <>
struct Members<Req> {
  static constexpr std::string_view name = "Req";
  static auto members() {
    using R = Req;
    return std::tuple{req("requestId", &R::request_id), req("spaceId", &R::space_id),
                      req("userId", &R::user_id),       opt_null("username", &R::username).required_in_array(),
                      req("at", &R::at),                req("role", &R::role),
                      req("state", &R::state),          req("verified", &R::verified)};
  }
};

template <>
struct Members<MyReq> {
  static constexpr std::string_view name = "MyReq";
  static auto members() {
    using R = MyReq;
    return std::tuple{req("requestId", &R::request_id), req("spaceId", &R::space_id), req("title", &R::title),
                      req("at", &R::at), req("state", &R::state)};
  }
};

PW_PROTO_EXTERN(JoinRequestDto);
PW_PROTO_EXTERN(JoinRequestsResponse);
PW_PROTO_EXTERN(MyJoinRequestDto);
PW_PROTO_EXTERN(MyJoinRequestsResponse);
PW_PROTO_EXTERN(JoinDecisionRequest);
PW_PROTO_EXTERN(Req);
PW_PROTO_EXTERN(MyReq);

}  // namespace plumwick::proto
