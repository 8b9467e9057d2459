// The codec of the records of events.h, compiled once.
#include "engine/proto/events.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(EventV2);

}  // namespace plumwick::proto
