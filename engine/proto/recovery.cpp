// The codec of the records of recovery.h, compiled once.
#include "engine/proto/recovery.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(RecoveryBlob);
PW_PROTO_INSTANTIATE(RecoveryFetchResponse);

}  // namespace plumwick::proto
