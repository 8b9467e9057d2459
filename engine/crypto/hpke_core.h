// The steps of HPKE (RFC 9180) base mode with DHKEM(X25519, HKDF-SHA256) and
// HKDF-SHA256 (the KEM's labelled HKDF and DeriveKeyPair are in kem.h):
// Encap/Decap, the key schedule and single-shot seal and open, with the AEAD
// chosen by its identifier.
//
// Production code uses hpke.h, which fixes the AEAD to AES-256-GCM. These
// steps are public so that the published test vectors (which pair this KEM
// with AES-128-GCM) can check every intermediate value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/sign.h"

namespace plumwick::crypto::hpke {

inline constexpr std::uint16_t kKemX25519HkdfSha256 = 0x0020;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;

enum class Aead : std::uint16_t { Aes128Gcm = 0x0001, Aes256Gcm = 0x0002 };

// Key length of the AEAD in bytes (16 or 32).
std::size_t aead_key_size(Aead aead);

// "HPKE" followed by the KEM, KDF and AEAD identifiers.
Bytes suite_id(Aead aead);

struct Encapsulation {
  Key32 shared_secret;
  PublicKey enc{};
};

// Encap with the ephemeral key pair derived from `ikm_e`; nothing when the
// recipient key is not 32 bytes or the Diffie-Hellman value is all zero.
std::optional<Encapsulation> encap(ByteView ikm_e, ByteView recipient_public);
// Decap; nothing for a malformed or small-order `enc`.
std::optional<Key32> decap(ByteView enc, const Key32& recipient_secret);

struct KeySchedule {
  Bytes key_schedule_context;
  Key32 secret;
  SecretBytes key;
  SecretBytes base_nonce;
  SecretBytes exporter_secret;
};

// KeySchedule in base mode: empty pre-shared key and key id, whose hash
// (psk_id_hash) enters the context beside info_hash.
KeySchedule key_schedule_base(Aead aead, ByteView shared_secret, ByteView info);

// Single-shot seal with the ephemeral key of `ikm_e` (sequence number 0):
// enc followed by ciphertext and tag, or an Auth error "HPKE seal: WHAT".
CryptoResult<Bytes> seal_with_ephemeral(Aead aead, ByteView ikm_e, ByteView recipient_public,
                                        ByteView info, ByteView aad, ByteView plaintext);
// Single-shot open of enc || ciphertext || tag; nothing on any failure.
std::optional<SecretBytes> open(Aead aead, const Key32& recipient_secret, ByteView box,
                                ByteView info, ByteView aad);

}  // namespace plumwick::crypto::hpke
