// The codec of the records of members.h, compiled once.
#include "engine/proto/members.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(MemberDto);
PW_PROTO_INSTANTIATE(MembersResponse);

}  // namespace plumwick::proto
