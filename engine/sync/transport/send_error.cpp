#include <curl/curl.h>

#include "engine/sync/transport/send.h"

namespace plumwick::transport {
namespace {

// Failures that mean the request could not be formed: nothing was sent,
// but another server would fail the same way.
bool unbuildable(int code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

SendError classify_send_error(const ClientFailure& failure) {
  std::string text = failure.text;
  for (const std::string& cause : failure.causes) text += " / " + cause;
  if (text.find("certificate_mismatch") != std::string::npos) return {SendError::Kind::certificate, std::move(text)};
  // Resolve, TCP, TLS and connect time-outs all end before the first byte of
  // the request is written; so does a stale kept connection found dead.
  if (!failure.request_sent && !unbuildable(failure.code)) return {SendError::Kind::unreachable, std::move(text)};
  return {SendError::Kind::network, std::move(text)};
}

}  // namespace plumwick::transport
