// The codec of the records of invite_fetch.h, compiled once.
#include "engine/proto/invite_fetch.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(InviteFetchResponse);
PW_PROTO_INSTANTIATE(AcceptInviteResponse);
PW_PROTO_INSTANTIATE(InviteCodeCreateRequest);
PW_PROTO_INSTANTIATE(InviteCodeInfo);
PW_PROTO_INSTANTIATE(InviteCodeResponse);
PW_PROTO_INSTANTIATE(Code);

}  // namespace plumwick::proto
