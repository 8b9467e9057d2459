// Document share records: a user a document is shared with (from the
// document list, and kept under "grants.{doc}" for the shares with a signed
// grant), and a document another user shared with this one (from the "me"
// answer). Two shares are the same exactly when their compact texts are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/proto/codec.h"
#include "engine/proto/doc_keys.h"

namespace plumwick::proto {

struct DocShareDto {
  std::string doc_id;
  std::string user_id;
  std::string role;  // "edit", "comment" or "read", not checked here
  std::string added_by;
  std::int64_t added_at = 0;
  std::optional<ShareProof> proof;
  bool operator==(const DocShareDto&) const = default;
};

struct SharedDoc {
  std::string doc_id;
  std::string space_id;
  std::string role;
  std::optional<std::string> added_by;
  std::optional<std::int64_t> added_at;
  bool operator==(const SharedDoc&) const = default;
};

template <>
struct Members<DocShareDto> {
  static constexpr std::string_view name = "DocShareDto";
  static auto members() {
    using R = DocShareDto;
    return std::tuple{req("docId", &R::doc_id),     req("userId", &R::user_id), req("role", &R::role),
                      req("addedBy", &R::added_by), req("addedAt", &R::added_at), opt("proof", &R::proof)};
  }
};

template <>
struct Members<SharedDoc> {
  static constexpr std::string_view name = "SharedDoc";
  static auto members() {
    using R = SharedDoc;
    return std::tuple{req("docId", &R::doc_id), req("spaceId", &R::space_id), req("role", &R::role),
                      opt("addedBy", &R::added_by), opt("addedAt", &R::added_at)};
  }
};

PW_PROTO_EXTERN(DocShareDto);
PW_PROTO_EXTERN(SharedDoc);

}  // namespace plumwick::proto
