// Space records: the server's description of a space, the user's membership
// in one (an element of the "me" answer), the bodies that create a space and
// change its sealed metadata, and the order in which the sync pass works
// through the local spaces. Kinds and roles are free texts here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/proto/codec.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"

namespace plumwick::proto {

// The state a space or membership has when the server does not say.
std::string default_active_state();

// The answer to POST /v2/spaces.
struct SpaceInfo {
  std::string id;
  std::string kind;
  std::string owner_id;
  std::int64_t epoch = 0;
  std::int64_t seq = 0;
  std::string state = default_active_state();
  std::optional<std::string> meta_enc;
  std::optional<std::string> role;
  std::int64_t created_at = 0;
  bool operator==(const SpaceInfo&) const = default;
};

// One of the user's spaces, in the "spaces" list of GET /v2/me.
struct SpaceMembership {
  std::string id;
  std::string kind;
  std::string role;
  std::int64_t epoch = 0;
  std::string state = default_active_state();
  bool operator==(const SpaceMembership&) const = default;
};

// POST /v2/spaces. The personal space is created without sealed metadata.
struct CreateSpaceRequest {
  std::string id;
  std::string kind;
  RosterEntryDto roster_genesis;
  EnvelopeDto envelope;
  std::optional<std::string> meta_enc;
};

// PATCH /v2/spaces/{space}: the newly sealed name and icon.
struct SpaceMetaRequest {
  std::string meta_enc;
};

// 0 for the personal space, 2 for a space the user is a guest of, else 1
// (exact, case-sensitive comparisons). The sync pass sorts by it, stably.
int space_rank(std::string_view kind, std::string_view role);

template <>
struct Members<SpaceInfo> {
  static constexpr std::string_view name = "SpaceInfo";
  static auto members() {
    using R = SpaceInfo;
    return std::tuple{req("id", &R::id),       req("kind", &R::kind),
                      req("ownerId", &R::owner_id), req("epoch", &R::epoch),
                      req("seq", &R::seq),     def("state", &R::state, default_active_state()),
                      opt("metaEnc", &R::meta_enc), opt("role", &R::role),
                      def("createdAt", &R::created_at)};
  }
};

template <>
struct Members<SpaceMembership> {
  static constexpr std::string_view name = "SpaceMembership";
  static auto members() {
    using R = SpaceMembership;
    return std::tuple{req("id", &R::id), req("kind", &R::kind), req("role", &R::role), req("epoch", &R::epoch),
                      def("state", &R::state, default_active_state())};
  }
};

template <>
struct Members<CreateSpaceRequest> {
  static constexpr std::string_view name = "CreateSpaceRequest";
  static auto members() {
    using R = CreateSpaceRequest;
    return std::tuple{req("id", &R::id), req("kind", &R::kind), req("rosterGenesis", &R::roster_genesis),
                      req("envelope", &R::envelope), opt("metaEnc", &R::meta_enc)};
  }
};

template <>
struct Members<SpaceMetaRequest> {
  static constexpr std::string_view name = "SpaceMetaRequest";
  static auto members() { return std::tuple{req("metaEnc", &SpaceMetaRequest::meta_enc)}; }
};

PW_PROTO_EXTERN(SpaceInfo);
PW_PROTO_EXTERN(SpaceMembership);
PW_PROTO_EXTERN(CreateSpaceRequest);
PW_PROTO_EXTERN(SpaceMetaRequest);

}  // namespace plumwick::proto
