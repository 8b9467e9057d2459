// Sealing to one person's X25519 box key: HPKE (RFC 9180) single-shot, base
// mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-256-GCM, sequence 0.
//
// A sealed box is the sender's ephemeral public key (32 bytes) followed by
// ciphertext and tag: the plaintext length plus 48. Space keys, document keys
// for one person and inbox notices travel this way; `info` names the purpose
// ("plumwick/v2/space-key", "plumwick/v2/doc-key", "plumwick/v2/inbox") and
// the AAD is the caller's context text.
#pragma once

#include <array>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

inline constexpr std::size_t kHpkeBoxOverhead = 48;

// "bad X25519 public key" when the key is not 32 bytes (checked before any
// randomness is drawn); "HPKE seal: {cause}" when encapsulation fails.
CryptoResult<Bytes> hpke_seal(ByteView recipient_public, std::string_view info,
                              std::string_view aad, ByteView plaintext);

// "sealed box too short" under 48 bytes; "sealed box does not open" for any
// other failure (wrong key, info or AAD, altered bytes, a bad ephemeral key).
CryptoResult<SecretBytes> hpke_open(ByteView recipient_secret, ByteView box,
                                    std::string_view info, std::string_view aad);

// For conformance tests only: the seal above with the ephemeral key derived
// from a fixed `ikm_e` instead of fresh randomness.
CryptoResult<Bytes> hpke_seal_with_ephemeral_for_tests(ByteView ikm_e, ByteView recipient_public,
                                                       std::string_view info,
                                                       std::string_view aad, ByteView plaintext);

}  // namespace plumwick::crypto
