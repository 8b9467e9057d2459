// The codec of the records of invites.h, compiled once.
#include "engine/proto/invites.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(InviteInfo);
PW_PROTO_INSTANTIATE(InviteListResponse);
PW_PROTO_INSTANTIATE(InviteCreateRequest);
PW_PROTO_INSTANTIATE(ShareAcceptDto);
PW_PROTO_INSTANTIATE(DocEnvelopeDto);
PW_PROTO_INSTANTIATE(InviteAcceptRequest);
PW_PROTO_INSTANTIATE(InviteClaimRequest);

}  // namespace plumwick::proto
