// The codec of the records of device_cert.h, compiled once.
#include "engine/proto/device_cert.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(DeviceCertDto);

}  // namespace plumwick::proto
