// The codec of the records of enrolment.h, compiled once.
#include "engine/proto/enrolment.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(NewDeviceDto);
PW_PROTO_INSTANTIATE(CreateAccountRequest);
PW_PROTO_INSTANTIATE(TokenResponse);
PW_PROTO_INSTANTIATE(EnrollDeviceRequest);
PW_PROTO_INSTANTIATE(EnrollLookupRequest);
PW_PROTO_INSTANTIATE(EnrollCodeResponseV2);

}  // namespace plumwick::proto
