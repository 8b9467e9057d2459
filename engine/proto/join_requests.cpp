// The codec of the records of join_requests.h, compiled once.
#include "engine/proto/join_requests.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(JoinRequestDto);
PW_PROTO_INSTANTIATE(JoinRequestsResponse);
PW_PROTO_INSTANTIATE(MyJoinRequestDto);
PW_PROTO_INSTANTIATE(MyJoinRequestsResponse);
PW_PROTO_INSTANTIATE(JoinDecisionRequest);
PW_PROTO_INSTANTIATE(Req);
PW_PROTO_INSTANTIATE(MyReq);

}  // namespace plumwick::proto
