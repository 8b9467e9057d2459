// Ed25519 signing keys, signatures and the signed texts several records
// share.
//
// Keys and signatures travel as standard base64 (44 and 88 characters).
// Signing uses libsodium; verification keeps OpenSSL's rule: the scalar S
// canonical and the encoding of the recomputed R equal to the bytes of R
// (keys of small order are accepted).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

class SigningKey {
 public:
  // The RFC 8032 key pair of a 32-byte seed; "Ed25519 seed must be 32 bytes"
  // (kind Invalid) otherwise.
  static CryptoResult<SigningKey> from_seed(ByteView seed);

  Key32 seed() const;  // the only stored form
  const PublicKey& public_key() const { return public_; }
  std::string public_b64() const;  // standard base64

  friend std::ostream& operator<<(std::ostream& os, const SigningKey& k);

 private:
  friend Signature sign_detached(const SigningKey&, ByteView);
  SigningKey() = default;
  SecretArray<64> secret_;  // libsodium's form: seed followed by the public key
  PublicKey public_{};
};

CryptoResult<SigningKey> user_sign_keypair(ByteView seed);
// A fresh key from 32 random bytes.
SigningKey new_sign_keypair();

Signature sign_detached(const SigningKey& key, ByteView message);
inline Signature sign_detached(const SigningKey& key, std::string_view message) {
  return sign_detached(key, as_bytes(message));
}

// True only when both texts are standard base64 of 32 and 64 bytes and the
// signature verifies; never an error.
bool verify_signature(std::string_view public_key_b64, ByteView message,
                      std::string_view signature_b64);
inline bool verify_signature(std::string_view public_key_b64, std::string_view message,
                             std::string_view signature_b64) {
  return verify_signature(public_key_b64, as_bytes(message), signature_b64);
}

// "plumwick/v2/sig|{context}|{standard base64 of SHA-256 of body}".
std::string signed_digest_label(std::string_view context, ByteView body);
// "plumwick/v2/username|{name}|{user id}|{time}".
std::string username_claim_text(std::string_view name, std::string_view user_id,
                                std::int64_t time);

}  // namespace plumwick::crypto
