#include "engine/crypto/sign.h"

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

bool verify_signature(std::string_view public_key_b64, ByteView message,
                      std::string_view signature_b64) {
  static const std::uint8_t kEmpty[1] = {0};
  auto pk = decode_b64_std(public_key_b64);
  auto sig = decode_b64_std(signature_b64);
  if (!pk || !sig || pk->size() != 32 || sig->size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk->data(), pk->size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(),
                             message.empty() ? kEmpty : message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string signed_digest_label(std::string_view context, ByteView body) {
  return label_text("plumwick/v2/sig", {context, b64_std(sha256(body))});
}

std::string username_claim_text(std::string_view name, std::string_view user_id,
                                std::int64_t time) {
  return label_text("plumwick/v2/username", {name, user_id, std::to_string(time)});
}

}  // namespace plumwick::crypto
