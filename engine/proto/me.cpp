// The personal space of an account summary.
#include "engine/proto/me.h"

namespace plumwick::proto {

Result<std::string> personal_space_of(const MeResponse& me) {
  for (const SpaceMembership& s : me.spaces)
    if (s.kind == "personal" && s.role == "owner") return s.id;
  return err("the account has no personal space yet: sync the first device and retry");
}


PW_PROTO_INSTANTIATE(MeResponse);

}  // namespace plumwick::proto
