// The certificate pin checked inside the TLS handshake (internal to the
// transport): only the SHA-256 of the server's leaf certificate counts; a
// mismatch fails the handshake and is recorded as "certificate_mismatch:
// <fingerprint of the presented certificate>".
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace plumwick::transport {

struct PinCheck {
  std::string pin;
  std::string mismatch;  // set when the handshake was refused
};

// Replaces the context's chain verification with the pin check; the
// context keeps `check` alive.
bool install_pin_check(ssl_ctx_st* ctx, std::shared_ptr<PinCheck> check);

}  // namespace plumwick::transport
