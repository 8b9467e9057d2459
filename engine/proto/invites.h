// Invitation records: the signed invitation record, the server's list of a
// space's invitations, and the bodies that create, accept and claim one.
// The record's terms (space, page, role, expiry, uses, mode) and its
// signature are checked by their callers, never by the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/invites.h"
#include "engine/proto/codec.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/invite_record.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"

namespace plumwick::proto {

using crypto::InviteCreateRequest;

// One invitation of a space as the server keeps it.
struct InviteInfo {
  std::string id;
  std::string space;
  std::optional<std::string> doc;
  std::string role;
  std::string created_by;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t max_uses = 0;
  std::int64_t uses = 0;
  std::optional<std::int64_t> revoked_at;
  bool operator==(const InviteInfo&) const = default;
};

// GET /v2/spaces/{space}/invites.
struct InviteListResponse {
  std::vector<InviteInfo> invites;
  bool operator==(const InviteListResponse&) const = default;
};

// The acceptance of a page invitation.
struct ShareAcceptDto {
  std::string doc_id;
  std::string user_id;
  std::string invite_sig;
};

// One document key of the invitation package, sealed again to the invitee.
struct DocEnvelopeDto {
  std::string doc_id;
  std::int64_t v = 0;
  std::string wrapped;
  std::optional<ShareProof> proof;
};

// POST /v2/invites/{invite}/accept. A space invitation fills the roster entry
// and the envelope; a page invitation the share acceptance and the document
// envelopes.
struct InviteAcceptRequest {
  std::string invite_auth;
  std::optional<RosterEntryDto> roster_entry;
  std::optional<ShareAcceptDto> share_accept;
  std::optional<EnvelopeDto> envelope;
  std::optional<std::vector<DocEnvelopeDto>> doc_envelopes;
};

// POST /v2/invites/{invite}/requests: a join request with an invitation that
// only admits requests.
struct InviteClaimRequest {
  std::string invite_auth;
  std::string invite_sig;
  std::int64_t t = 0;
  std::string sig;
};

template <>
struct Members<InviteInfo> {
  static constexpr std::string_view name = "InviteInfo";
  static auto members() {
    using R = InviteInfo;
    return std::tuple{req("id", &R::id),
                      req("space", &R::space),
                      opt("doc", &R::doc),
                      req("role", &R::role),
                      req("createdBy", &R::created_by),
                      req("createdAt", &R::created_at),
                      req("expiresAt", &R::expires_at),
                      req("maxUses", &R::max_uses),
                      req("uses", &R::uses),
                      opt("revokedAt", &R::revoked_at)};
  }
};

template <>
struct Members<InviteListResponse> {
  static constexpr std::string_view name = "InviteListResponse";
  static auto members() { return std::tuple{req("invites", &InviteListResponse::invites)}; }
};

template <>
struct Members<InviteCreateRequest> {
  static constexpr std::string_view name = "InviteCreateRequest";
  static auto members() {
    using R = InviteCreateRequest;
    return std::tuple{req("record", &R::record), req("authHash", &R::auth_hash), req("packageEnc", &R::package_enc),
                      opt("docs", &R::docs)};
  }
};

template <>
struct Members<ShareAcceptDto> {
  static constexpr std::string_view name = "ShareAcceptDto";
  static auto members() {
    using R = ShareAcceptDto;
    return std::tuple{req("docId", &R::doc_id), req("userId", &R::user_id), req("inviteSig", &R::invite_sig)};
  }
};

template <>
struct Members<DocEnvelopeDto> {
  static constexpr std::string_view name = "DocEnvelopeDto";
  static auto members() {
    using R = DocEnvelopeDto;
    return std::tuple{req("docId", &R::doc_id), req("v", &R::v), req("wrapped", &R::wrapped), opt("proof", &R::proof)};
  }
};

template <>
struct Members<InviteAcceptRequest> {
  static constexpr std::string_view name = "InviteAcceptRequest";
  static auto members() {
    using R = InviteAcceptRequest;
    return std::tuple{req("inviteAuth", &R::invite_auth), opt("rosterEntry", &R::roster_entry),
                      opt("shareAccept", &R::share_accept), opt("envelope", &R::envelope),
                      opt("docEnvelopes", &R::doc_envelopes)};
  }
};

template <>
struct Members<InviteClaimRequest> {
  static constexpr std::string_view name = "InviteClaimRequest";
  static auto members() {
    using R = InviteClaimRequest;
    return std::tuple{req("inviteAuth", &R::invite_auth), req("inviteSig", &R::invite_sig), req("t", &R::t),
                      req("sig", &R::sig)};
  }
};

PW_PROTO_EXTERN(InviteInfo);
PW_PROTO_EXTERN(InviteListResponse);
PW_PROTO_EXTERN(InviteCreateRequest);
PW_PROTO_EXTERN(ShareAcceptDto);
PW_PROTO_EXTERN(DocEnvelopeDto);
PW_PROTO_EXTERN(InviteAcceptRequest);
PW_PROTO_EXTERN(InviteClaimRequest);

}  // namespace plumwick::proto
