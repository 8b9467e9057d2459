// The primitives every key, seal and signature of the sync side is built
// from: random bytes, SHA-256, HMAC-SHA256, HKDF-SHA256, AES-256-GCM and the
// two base64 decoders. Compression is in compress.h.
//
// Labels: every use of a primitive is bound to a purpose by an ASCII label
// beginning with "plumwick/v2/" ("plumwick/v1/" for older attachment blobs,
// "plumwick/recovery/" for recovery blobs). HKDF info is the bare label;
// associated data and signed texts are the label followed by each context
// field after a "|" (identifiers as text, integers in decimal, keys, hashes
// and sealed values in standard base64, JSON compact). `label_text` builds
// them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "crdt/units/random.h"
#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// A sealed value is nonce, ciphertext and tag: at least this many bytes.
inline constexpr std::size_t kSealedOverhead = kNonceBytes + kTagBytes;

using Digest32 = std::array<std::uint8_t, 32>;

// ---- random ----------------------------------------------------------------

// Random bytes come from the thread's source (crdt/units/random.h), which tests
// replace to fix nonces, seeds and ids.
Bytes random_bytes(std::size_t n);
template <std::size_t N>
SecretArray<N> random_secret() {
  SecretArray<N> s;
  random_fill(s.mutable_bytes());
  return s;
}

// ---- hashes ----------------------------------------------------------------

Digest32 sha256(ByteView data);
inline Digest32 sha256(std::string_view data) { return sha256(as_bytes(data)); }
std::string sha256_hex(ByteView data);  // 64 lower-case hexadecimal digits

// Bytes as lower-case hexadecimal digits, two a byte.
std::string to_hex(ByteView bytes);

// A running SHA-256 for content read in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(ByteView data);
  Digest32 finish();  // once

 private:
  struct State;
  State* state_;
};

Digest32 hmac_sha256(ByteView key, ByteView data);

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits: only for content
// digests of imported files, never for security.
std::string md5_hex(ByteView data);

// A running HMAC-SHA256 for content read in pieces.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  void update(ByteView data);
  Digest32 finish();  // once

 private:
  struct State;
  State* state_;
};

// ---- key derivation --------------------------------------------------------

// HKDF-SHA256 (RFC 5869) with no salt (32 zero bytes) and the label as info.
// `out_len` above 8160 is a programming error ("HKDF length").
SecretBytes hkdf_sha256(ByteView ikm, std::string_view label, std::size_t out_len);
// The same for the usual 32-byte key.
Key32 hkdf_key(ByteView ikm, std::string_view label);

// The two halves of HKDF, for constructions that label their own steps.
Key32 hkdf_extract(ByteView salt, ByteView ikm);
SecretBytes hkdf_expand(ByteView prk, ByteView info, std::size_t out_len);

// ---- AES-256-GCM -----------------------------------------------------------

// Nonce, ciphertext and tag. A key other than 32 bytes panics with
// "AES-256 key", a nonce other than 12 bytes with "AES-GCM nonce".
Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Ciphertext and tag only; the caller keeps the nonce.
Bytes aead_seal_with_nonce(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Opens ciphertext-and-tag. "bad AES-GCM input" for a wrong key or nonce
// size or fewer than 16 bytes; "authentication failed" when the tag does not
// verify. Nothing is returned on failure.
CryptoResult<SecretBytes> aead_open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);
// Opens a whole sealed value (nonce first). Refuses fewer than 28 bytes with
// `too_short` (each caller has its own text), then as aead_open.
CryptoResult<SecretBytes> open_sealed(ByteView key, ByteView sealed, ByteView aad,
                                      std::string_view too_short = "sealed data too short");
// Seals with a fresh random nonce.
Bytes seal_random_nonce(ByteView key, ByteView aad, ByteView plaintext);
// The same into `out`, whose content it replaces and whose memory it reuses.
void seal_random_nonce_into(ByteView key, ByteView aad, ByteView plaintext, Bytes& out);
// The same over one buffer laid out as the sealed value: room for the nonce,
// the plaintext, room for the tag. The plaintext is encrypted where it lies
// (a buffer under 28 bytes panics with "AES-GCM frame").
void seal_random_nonce_in_place(ByteView key, ByteView aad, std::span<std::uint8_t> frame);
// Opens a whole sealed value where it lies, as open_sealed does, and returns
// the plaintext's part of `sealed`. On failure that part is zeroed.
CryptoResult<std::span<std::uint8_t>> open_sealed_in_place(ByteView key, std::span<std::uint8_t> sealed, ByteView aad,
                                                           std::string_view too_short = "sealed data too short");
// The same into `out` (as long as the plaintext, apart from `sealed`),
// which is zeroed on failure; `sealed` is left as it is.
CryptoResult<void> open_sealed_to(ByteView key, ByteView sealed, ByteView aad, std::span<std::uint8_t> out,
                                  std::string_view too_short = "sealed data too short");

// ---- base64 ----------------------------------------------------------------

std::string b64_std(ByteView bytes);
std::string b64_url(ByteView bytes);
// Standard form with padding, canonical; surrounding Unicode white space is
// ignored. "bad encoding" (kind Auth) on any fault. No length is checked.
CryptoResult<Bytes> decode_b64_std(std::string_view text);
// The same for bytes that are no secret (ciphertexts, signatures, public
// keys): faster, in a time that depends on the text.
CryptoResult<Bytes> decode_b64_public(std::string_view text);
// URL-safe form; surrounding white space and trailing "=" are ignored.
// Decodes into zeroed memory, since it carries secrets.
CryptoResult<SecretBytes> decode_b64(std::string_view text);

// ---- labels ----------------------------------------------------------------

// The label followed by each field after a "|".
std::string label_text(std::string_view label, std::initializer_list<std::string_view> fields);

}  // namespace plumwick::crypto
