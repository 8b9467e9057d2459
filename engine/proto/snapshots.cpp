// The codec of the records of snapshots.h, compiled once.
#include "engine/proto/snapshots.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(SnapshotDto);
PW_PROTO_INSTANTIATE(SnapshotsResponse);
PW_PROTO_INSTANTIATE(LegacySnapshotBody);

}  // namespace plumwick::proto
