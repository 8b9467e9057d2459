// The codec of the records of doc_keys.h, compiled once.
#include "engine/proto/doc_keys.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(ShareProof);
PW_PROTO_INSTANTIATE(KeyRecord);
PW_PROTO_INSTANTIATE(ShareKeyDto);
PW_PROTO_INSTANTIATE(GrantDto);
PW_PROTO_INSTANTIATE(GrantsRequest);

}  // namespace plumwick::proto
