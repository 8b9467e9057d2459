// The codec of the records of space_keys.h, compiled once.
#include "engine/proto/space_keys.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(EnvelopeDto);
PW_PROTO_INSTANTIATE(ChainLinkDto);
PW_PROTO_INSTANTIATE(SpaceKeysResponse);
PW_PROTO_INSTANTIATE(KeyRotationRequest);

}  // namespace plumwick::proto
