// The codec of the records of usernames.h, compiled once.
#include "engine/proto/usernames.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(UsernameClaimDto);
PW_PROTO_INSTANTIATE(UsernameClaimRequest);
PW_PROTO_INSTANTIATE(UsernameResponse);
PW_PROTO_INSTANTIATE(Mine);

}  // namespace plumwick::proto
