// The pieces of HPKE (RFC 9180) base mode with DHKEM(X25519, HKDF-SHA256)
// and HKDF-SHA256: labelled extract and expand, DeriveKeyPair, Encap/Decap
// and the key schedule, with the AEAD chosen by its identifier.
//
// Production code uses hpke.h, which fixes the AEAD to AES-256-GCM. These
// pieces are public so that the published test vectors (which use
// AES-128-GCM for this KEM) can check every intermediate value, and so that
// the account keys can run DeriveKeyPair over their box input.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::crypto::hpke {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kKemX25519HkdfSha256 = 0x0020;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;

enum class Aead : std::uint16_t { Aes128Gcm = 0x0001, Aes256Gcm = 0x0002 };

// Key length of the AEAD in bytes (16 or 32).
std::size_t aead_key_size(Aead aead);

// A byte buffer that is wiped when it goes away (secrets of the KEM and the
// key schedule). It never prints its bytes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(Bytes bytes) : bytes_(std::move(bytes)) {}
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  ByteView view() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  Bytes copy() const { return bytes_; }

 private:
  void wipe();
  Bytes bytes_;
};

// The suite ids bound into the KEM's and the key schedule's labels.
Bytes kem_suite_id();
Bytes hpke_suite_id(Aead aead);

// LabeledExtract and LabeledExpand (RFC 9180 section 4) over HKDF-SHA256.
Secret labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm);
Secret labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                      std::size_t length);

struct KeyPair {
  Secret secret_key;                    // 32 bytes
  std::array<std::uint8_t, 32> public_key{};
};

// DeriveKeyPair of the KEM (RFC 9180 section 7.1.3): the X25519 secret is
// LabeledExpand(LabeledExtract("", "dkp_prk", ikm), "sk", "", 32).
KeyPair derive_key_pair(ByteView ikm);

// The X25519 public key of a secret key; nothing for a secret that is not 32
// bytes.
std::optional<std::array<std::uint8_t, 32>> public_key_of(ByteView secret_key);

struct Encapsulation {
  Secret shared_secret;
  std::array<std::uint8_t, 32> enc{};
};

// Encap with the ephemeral key pair derived from `ikm_e`; nothing when the
// recipient key is not 32 bytes or the Diffie-Hellman value is all zero.
std::optional<Encapsulation> encap(ByteView ikm_e, ByteView recipient_public);
// Decap; nothing for malformed input or an all-zero Diffie-Hellman value.
std::optional<Secret> decap(ByteView enc, ByteView recipient_secret);

struct KeySchedule {
  Bytes key_schedule_context;
  Secret secret;
  Secret key;
  Secret base_nonce;
  Secret exporter_secret;
};

// KeySchedule in base mode (empty pre-shared key and key id).
KeySchedule key_schedule_base(Aead aead, ByteView shared_secret, ByteView info);

// Single-shot seal with a fixed ephemeral input (sequence number 0): enc
// followed by ciphertext and tag, or the description of what failed.
std::expected<Bytes, std::string> seal_with_ephemeral(Aead aead, ByteView ikm_e, ByteView recipient_public,
                                         ByteView info, ByteView aad, ByteView plaintext);
// Single-shot open of enc || ciphertext || tag; nothing on any failure.
std::optional<Bytes> open(Aead aead, ByteView recipient_secret, ByteView box, ByteView info,
                          ByteView aad);

}  // namespace plumwick::crypto::hpke
