// The codec of the records of changes.h, compiled once.
#include "engine/proto/changes.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(ChangeDto);
PW_PROTO_INSTANTIATE(PushChangesRequest);
PW_PROTO_INSTANTIATE(PushChangeResult);
PW_PROTO_INSTANTIATE(PushChangesResponse);
PW_PROTO_INSTANTIATE(ChangesResponseV2);

}  // namespace plumwick::proto
