// The codec of the records of invite_record.h, compiled once.
#include "engine/proto/invite_record.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(InviteRecordDto);

}  // namespace plumwick::proto
