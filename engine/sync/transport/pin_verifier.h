// The certificate pin, checked inside the TLS handshake (internal to the
// transport). `PinVerifier` replaces a pinned connection's chain check: only
// the SHA-256 of the server's leaf certificate counts (no chain, host name,
// validity period or revocation), and a mismatch fails the handshake,
// recorded as "certificate_mismatch: <fingerprint of the presented
// certificate>". The HTTP clients and the live socket install the same
// verifier on their TLS contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ssl_ctx_st;

namespace plumwick::transport {

using DerBytes = std::span<const unsigned char>;

class PinVerifier {
 public:
  explicit PinVerifier(std::string pin) : pin_(std::move(pin)) {}

  const std::string& pin() const { return pin_; }
  // The refusal text of the last refused handshake; empty when none was.
  const std::string& mismatch() const { return mismatch_; }

  // Accepts the leaf certificate when its SHA-256 (64 lower-case hex
  // digits) equals the pin byte for byte; intermediates, server name,
  // stapled answers and the time are not looked at.
  bool verify_server_cert(DerBytes leaf);

  // The server's signature over the handshake, made with the leaf's key, so
  // that a server must hold the pinned certificate's private key. Inside
  // the handshake OpenSSL makes this check itself with the algorithms of
  // `supported_verify_schemes` (the pin replaces only the chain check), so
  // these are the same check for a caller that holds the parts: `scheme` is
  // a TLS SignatureScheme code point. TLS 1.3 refuses the PKCS #1 v1.5
  // schemes, as the protocol does.
  static bool verify_tls12_signature(std::span<const unsigned char> message, DerBytes leaf, std::uint16_t scheme,
                                     std::span<const unsigned char> signature);
  static bool verify_tls13_signature(std::span<const unsigned char> message, DerBytes leaf, std::uint16_t scheme,
                                     std::span<const unsigned char> signature);
  // The schemes offered to the server, strongest first (no SHA-1).
  static std::span<const std::uint16_t> supported_verify_schemes();

  // Installs `verifier` as the context's only certificate check and offers
  // exactly its schemes; the context keeps it alive. False when OpenSSL
  // refuses a setting.
  static bool install(ssl_ctx_st* ctx, std::shared_ptr<PinVerifier> verifier);

 private:
  std::string pin_;
  std::string mismatch_;
};

}  // namespace plumwick::transport
