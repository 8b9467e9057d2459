#include "engine/crypto/sign.h"

#include <algorithm>

#include <openssl/evp.h>
#include <sodium.h>

#include "common/panic.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {

CryptoResult<SigningKey> SigningKey::from_seed(ByteView seed) {
  if (seed.size() != 32) return invalid_err("Ed25519 seed must be 32 bytes");
  SigningKey k;
  if (crypto_sign_seed_keypair(k.public_.data(), k.secret_.data(), seed.data()) != 0)
    panic("Ed25519 key");
  return k;
}

Key32 SigningKey::seed() const { return Key32(secret_.bytes().first(32)); }

std::string SigningKey::public_b64() const { return b64_std(public_); }

std::ostream& operator<<(std::ostream& os, const SigningKey& k) {
  return os << "SigningKey(" << k.public_b64() << ")";
}

CryptoResult<SigningKey> user_sign_keypair(ByteView seed) { return SigningKey::from_seed(seed); }

SigningKey new_sign_keypair() {
  Key32 seed = random_secret<32>();
  return *SigningKey::from_seed(seed.bytes());
}

Signature sign_detached(const SigningKey& key, ByteView message) {
  Signature sig{};
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(),
                           key.secret_.data()) != 0)
    panic("signature operation failed");
  return sig;
}

namespace {

// The y coordinates (sign bit aside) of the eight points of small order:
// 0, 1, p - 1 and the two of order 8.
constexpr std::uint8_t kSmallOrderY[5][32] = {
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// The group order L, little-endian.
constexpr std::uint8_t kOrderL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// A point encoding libsodium refuses where the rule above goes on: y not
// below p, or y of a point of small order.
bool refused_by_sodium_alone(const std::uint8_t* e) {
  std::uint8_t y[32];
  std::copy(e, e + 32, y);
  y[31] &= 0x7f;
  bool all_ff = y[31] == 0x7f && y[0] >= 0xed;
  for (int i = 1; i < 31 && all_ff; ++i) all_ff = y[i] == 0xff;
  if (all_ff) return true;
  for (const auto& small : kSmallOrderY)
    if (std::equal(y, y + 32, small)) return true;
  return false;
}

// S below L.
bool canonical_scalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrderL[i]) return s[i] < kOrderL[i];
  }
  return false;
}

bool openssl_verifies(const Bytes& pk, ByteView message, const Bytes& sig) {
  static const std::uint8_t kEmpty[1] = {0};
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(),
                             message.empty() ? kEmpty : message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// libsodium computes the same equation as OpenSSL (S·B − h·A encoded and
// compared with R's bytes) at about twice the speed, but also refuses keys
// and R of small order and keys not written canonically. Those go to
// OpenSSL; S is checked here, whatever libsodium was built to check.
bool verify_signature(std::string_view public_key_b64, ByteView message,
                      std::string_view signature_b64) {
  static const bool sodium_ready = sodium_init() >= 0;
  auto pk = decode_b64_public(public_key_b64);
  auto sig = decode_b64_public(signature_b64);
  if (!pk || !sig || pk->size() != 32 || sig->size() != 64) return false;
  if (!canonical_scalar(sig->data() + 32)) return false;
  if (!sodium_ready || refused_by_sodium_alone(pk->data()) || refused_by_sodium_alone(sig->data()))
    return openssl_verifies(*pk, message, *sig);
  return crypto_sign_verify_detached(sig->data(), message.data(), message.size(), pk->data()) == 0;
}

std::string signed_digest_label(std::string_view context, ByteView body) {
  return label_text("plumwick/v2/sig", {context, b64_std(sha256(body))});
}

std::string username_claim_text(std::string_view name, std::string_view user_id,
                                std::int64_t time) {
  return label_text("plumwick/v2/username", {name, user_id, std::to_string(time)});
}

}  // namespace plumwick::crypto
