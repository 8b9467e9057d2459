// The codec of the records of roster.h, compiled once.
#include "engine/proto/roster.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(RosterEntryDto);
PW_PROTO_INSTANTIATE(RosterResponse);

}  // namespace plumwick::proto
