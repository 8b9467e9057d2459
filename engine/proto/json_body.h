// The body of a sync request: a request record's compact JSON text in a new
// buffer that starts with room for 128 bytes. Writing a record cannot fail.
#pragma once

#include <string>

#include "engine/proto/codec.h"

namespace plumwick::transport {

template <class T>
std::string json_body(const T& record) {
  std::string out;
  out.reserve(128);
  proto::write(record, out);
  return out;
}

}  // namespace plumwick::transport
