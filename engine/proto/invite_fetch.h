// Invitation fetch, acceptance and code records: the server's answer to the
// fetch of an invitation named by a link, its answer to an acceptance, the
// body and answer of attaching a short code, the answer to a code look-up,
// and the code this device attached, kept under "sync2.h2.code.{invite}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/invite_record.h"

namespace plumwick::proto {

// GET /v2/invites/{invite} with the invitation's authentication header.
struct InviteFetchResponse {
  InviteRecordDto record;
  std::string package_enc;
  std::vector<std::string> server_urls;
  std::optional<std::int64_t> uses;
  std::optional<bool> revoked;
  std::optional<std::int64_t> roster_latest;  // the roster head a joiner continues from
  std::optional<std::string> roster_hash;
  bool operator==(const InviteFetchResponse&) const = default;
};

// The answer to POST /v2/invites/{invite}/accept; only required to read.
struct AcceptInviteResponse {
  std::string space_id;
  std::string role;
  std::optional<std::vector<std::string>> docs;
  std::optional<std::int64_t> roster_latest;
  bool operator==(const AcceptInviteResponse&) const = default;
};

// POST /v2/spaces/{space}/invites/{invite}/code.
struct InviteCodeCreateRequest {
  std::string code_id;
  std::string wrapped;
  std::int64_t expires_at = 0;
};

// The answer to attaching a code.
struct InviteCodeInfo {
  std::string invite_id;
  std::int64_t expires_at = 0;
  bool operator==(const InviteCodeInfo&) const = default;
};

// GET /v2/invite-codes/{code id}.
struct InviteCodeResponse {
  std::string invite_id;
  std::string wrapped;
  std::int64_t expires_at = 0;
  std::vector<std::string> server_urls;
  std::optional<std::string> public_url;
  std::optional<std::string> cert_sha256;
  bool operator==(const InviteCodeResponse&) const = default;
};

// A short code this device attached to an invitation.
struct Code {
  std::string code;
  std::int64_t expires_at = 0;
  std::string server;
  bool operator==(const Code&) const = default;
};

template <>
struct Members<InviteFetchResponse> {
  static constexpr std::string_view name = "InviteFetchResponse";
  static auto members() {
    using R = InviteFetchResponse;
    return std::tuple{req("record", &R::record), req("packageEnc", &R::package_enc),
                      def("serverUrls", &R::server_urls), opt("uses", &R::uses),
                      opt("revoked", &R::revoked), opt("rosterLatest", &R::roster_latest),
                      opt("rosterHash", &R::roster_hash)};
  }
};

template <>
struct Members<AcceptInviteResponse> {
  static constexpr std::string_view name = "AcceptInviteResponse";
  static auto members() {
    using R = AcceptInviteResponse;
    return std::tuple{req("spaceId", &R::space_id), req("role", &R::role), opt("docs", &R::docs),
                      opt("rosterLatest", &R::roster_latest)};
  }
};

template <>
struct Members<InviteCodeCreateRequest> {
  static constexpr std::string_view name = "InviteCodeCreateRequest";
  static auto members() {
    using R = InviteCodeCreateRequest;
    return std::tuple{req("codeId", &R::code_id), req("wrapped", &R::wrapped), req("expiresAt", &R::expires_at)};
  }
};

template <>
struct Members<InviteCodeInfo> {
  static constexpr std::string_view name = "InviteCodeInfo";
  static auto members() {
    return std::tuple{req("inviteId", &InviteCodeInfo::invite_id), req("expiresAt", &InviteCodeInfo::expires_at)};
  }
};

template <>
struct Members<InviteCodeResponse> {
  static constexpr std::string_view name = "InviteCodeResponse";
  static auto members() {
    using R = InviteCodeResponse;
    return std::tuple{req("inviteId", &R::invite_id),      req("wrapped", &R::wrapped),
                      req("expiresAt", &R::expires_at),    def("serverUrls", &R::server_urls),
                      opt("publicUrl", &R::public_url),    opt("certSha256", &R::cert_sha256)};
  }
};

template <>
struct Members<Code> {
  static constexpr std::string_view name = "Code";
  static auto members() {
    return std::tuple{req("code", &Code::code), req("expiresAt", &Code::expires_at), req("server", &Code::server)};
  }
};

PW_PROTO_EXTERN(InviteFetchResponse);
PW_PROTO_EXTERN(AcceptInviteResponse);
PW_PROTO_EXTERN(InviteCodeCreateRequest);
PW_PROTO_EXTERN(InviteCodeInfo);
PW_PROTO_EXTERN(InviteCodeResponse);
PW_PROTO_EXTERN(Code);

}  // namespace plumwick::proto
