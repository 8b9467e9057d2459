/*
 * Ranks spaces for the sync pass and supplies the state of one whose record names none.
 */
#include "engine/proto/spaces.h"

namespace plumwick::proto {

std::string default_active_state() { return "active"; }

int space_rank(std::string_view kind, std::string_view role) {
  // The kind is tested first, so a personal space ranks 0 even with the role "guest".
  if (kind == "personal") return 0;
  return role == "guest" ? 2 : 1;
}


PW_PROTO_INSTANTIATE(SpaceInfo);
PW_PROTO_INSTANTIATE(SpaceMembership);
PW_PROTO_INSTANTIATE(CreateSpaceRequest);
PW_PROTO_INSTANTIATE(SpaceMetaRequest);

}  // namespace plumwick::proto
