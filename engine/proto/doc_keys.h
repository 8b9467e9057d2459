// Document key records: one version of a document's key sealed under a space
// key (with the same key sealed for each user it is shared with, and their
// grants), a key version sealed for the reading user, the signed grant of a
// share, and the body of the grant upload. Maps are written in ascending
// byte order of their keys; a key repeated inside a map keeps its last value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/key_records.h"
#include "engine/proto/codec.h"
#include "engine/proto/invite_record.h"

namespace plumwick::proto {

using crypto::KeyRecord;
using crypto::ShareProof;

// One version of a document's key sealed for the reading user.
struct ShareKeyDto {
  std::int64_t v = 0;
  std::string wrapped;
  bool operator==(const ShareKeyDto&) const = default;
};

// One share of one document with one user: every version of the key sealed
// for that user (by version, as decimal text) and the signed grant.
struct GrantDto {
  std::string doc_id;
  std::string user_id;
  std::string role;
  std::map<std::string, std::string> envelopes;
  std::optional<ShareProof> proof;
};

// POST /v2/spaces/{space}/shares.
struct GrantsRequest {
  std::vector<GrantDto> grants;
};

template <>
struct Members<ShareProof> {
  static constexpr std::string_view name = "ShareProof";
  static auto members() {
    using R = ShareProof;
    return std::tuple{req("v", &R::v), req("by", &R::by), req("sig", &R::sig), opt("invite", &R::invite),
                      opt("inviteSig", &R::invite_sig)};
  }
};

template <>
struct Members<KeyRecord> {
  static constexpr std::string_view name = "KeyRecord";
  static auto members() {
    using R = KeyRecord;
    return std::tuple{req("v", &R::v), req("epoch", &R::epoch), req("wrapped", &R::wrapped),
                      opt("shares", &R::shares), opt("grants", &R::grants)};
  }
};

template <>
struct Members<ShareKeyDto> {
  static constexpr std::string_view name = "ShareKeyDto";
  static auto members() { return std::tuple{req("v", &ShareKeyDto::v), req("wrapped", &ShareKeyDto::wrapped)}; }
};

template <>
struct Members<GrantDto> {
  static constexpr std::string_view name = "GrantDto";
  static auto members() {
    using R = GrantDto;
    return std::tuple{req("docId", &R::doc_id), req("userId", &R::user_id), req("role", &R::role),
                      req("envelopes", &R::envelopes), opt("proof", &R::proof)};
  }
};

template <>
struct Members<GrantsRequest> {
  static constexpr std::string_view name = "GrantsRequest";
  static auto members() { return std::tuple{req("grants", &GrantsRequest::grants)}; }
};

PW_PROTO_EXTERN(ShareProof);
PW_PROTO_EXTERN(KeyRecord);
PW_PROTO_EXTERN(ShareKeyDto);
PW_PROTO_EXTERN(GrantDto);
PW_PROTO_EXTERN(GrantsRequest);

}  // namespace plumwick::proto
