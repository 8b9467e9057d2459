// The codec of the records of shares.h, compiled once.
#include "engine/proto/shares.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(DocShareDto);
PW_PROTO_INSTANTIATE(SharedDoc);

}  // namespace plumwick::proto
