#include "engine/crypto/hpke_core.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/panic.h"

namespace plumwick::crypto::hpke {
namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";
constexpr std::size_t kHashLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) panic("libsodium init");
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// HMAC-SHA256 (HKDF-Extract and each block of HKDF-Expand). A zero-length key
// is the RFC 5869 empty salt.
void hmac_sha256(ByteView key, ByteView data, std::uint8_t out[kHashLen]) {
  unsigned int len = 0;
  static const std::uint8_t empty = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
           data.empty() ? &empty : data.data(), data.size(), out, &len) == nullptr ||
      len != kHashLen)
    panic("HMAC-SHA256");
}

Secret hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
  if (length > 255 * kHashLen) panic("HKDF length");
  Bytes out;
  out.reserve(length);
  Bytes block_input;
  std::uint8_t t[kHashLen];
  std::size_t t_len = 0;
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block_input.assign(t, t + t_len);
    append(block_input, info);
    block_input.push_back(counter);
    hmac_sha256(prk, block_input, t);
    t_len = kHashLen;
    std::size_t take = std::min(kHashLen, length - out.size());
    out.insert(out.end(), t, t + take);
  }
  sodium_memzero(t, sizeof t);
  if (!block_input.empty()) sodium_memzero(block_input.data(), block_input.size());
  return Secret(std::move(out));
}

const EVP_CIPHER* cipher_of(Aead aead) {
  switch (aead) {
    case Aead::Aes128Gcm: return EVP_aes_128_gcm();
    case Aead::Aes256Gcm: return EVP_aes_256_gcm();
  }
  panic("HPKE AEAD");
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-GCM with the key and nonce of the key schedule; ciphertext || tag.
std::optional<Bytes> gcm_seal(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                              ByteView plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_EncryptInit_ex(ctx.get(), cipher_of(aead), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  int len = 0;
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  Bytes out(plaintext.size() + kTagLen);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return std::nullopt;
    written = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return std::nullopt;
  written += len;
  if (static_cast<std::size_t>(written) != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + written) != 1)
    return std::nullopt;
  return out;
}

std::optional<Bytes> gcm_open(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                              ByteView sealed) {
  if (sealed.size() < kTagLen) return std::nullopt;
  std::size_t ct_len = sealed.size() - kTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), cipher_of(aead), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  Bytes out(ct_len);
  int written = 0;
  if (ct_len > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(),
                          static_cast<int>(ct_len)) != 1)
      return std::nullopt;
    written = len;
  }
  std::uint8_t tag[kTagLen];
  std::memcpy(tag, sealed.data() + ct_len, kTagLen);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    if (!out.empty()) sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

Secret extract_and_expand(ByteView dh, ByteView kem_context) {
  Bytes suite = kem_suite_id();
  Secret eae_prk = labeled_extract(suite, {}, "eae_prk", dh);
  return labeled_expand(suite, eae_prk.view(), "shared_secret", kem_context, kHashLen);
}

}  // namespace

std::size_t aead_key_size(Aead aead) { return aead == Aead::Aes128Gcm ? 16 : 32; }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

Bytes kem_suite_id() {
  Bytes id;
  append(id, std::string_view("KEM"));
  append_u16(id, kKemX25519HkdfSha256);
  return id;
}

Bytes hpke_suite_id(Aead aead) {
  Bytes id;
  append(id, std::string_view("HPKE"));
  append_u16(id, kKemX25519HkdfSha256);
  append_u16(id, kKdfHkdfSha256);
  append_u16(id, static_cast<std::uint16_t>(aead));
  return id;
}

Secret labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  Bytes labeled;
  append(labeled, kVersionLabel);
  append(labeled, suite_id);
  append(labeled, label);
  append(labeled, ikm);
  Bytes prk(kHashLen);
  hmac_sha256(salt, labeled, prk.data());
  sodium_memzero(labeled.data(), labeled.size());
  return Secret(std::move(prk));
}

Secret labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                      std::size_t length) {
  if (length > 0xffff) panic("HKDF length");
  Bytes labeled;
  append_u16(labeled, static_cast<std::uint16_t>(length));
  append(labeled, kVersionLabel);
  append(labeled, suite_id);
  append(labeled, label);
  append(labeled, info);
  Secret out = hkdf_expand(prk, labeled, length);
  sodium_memzero(labeled.data(), labeled.size());
  return out;
}

KeyPair derive_key_pair(ByteView ikm) {
  ensure_sodium();
  Bytes suite = kem_suite_id();
  Secret dkp_prk = labeled_extract(suite, {}, "dkp_prk", ikm);
  KeyPair pair;
  pair.secret_key = labeled_expand(suite, dkp_prk.view(), "sk", {}, 32);
  if (crypto_scalarmult_base(pair.public_key.data(), pair.secret_key.data()) != 0)
    panic("X25519 base point multiplication");
  return pair;
}

std::optional<std::array<std::uint8_t, 32>> public_key_of(ByteView secret_key) {
  ensure_sodium();
  if (secret_key.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> pk{};
  if (crypto_scalarmult_base(pk.data(), secret_key.data()) != 0) return std::nullopt;
  return pk;
}

std::optional<Encapsulation> encap(ByteView ikm_e, ByteView recipient_public) {
  ensure_sodium();
  if (recipient_public.size() != 32) return std::nullopt;
  KeyPair eph = derive_key_pair(ikm_e);
  std::uint8_t dh[32];
  // libsodium refuses an all-zero result (a small-order recipient key), which
  // RFC 9180 requires senders to abort on.
  if (crypto_scalarmult(dh, eph.secret_key.data(), recipient_public.data()) != 0) {
    sodium_memzero(dh, sizeof dh);
    return std::nullopt;
  }
  Bytes kem_context(eph.public_key.begin(), eph.public_key.end());
  append(kem_context, recipient_public);
  Encapsulation result;
  result.shared_secret = extract_and_expand(ByteView(dh, sizeof dh), kem_context);
  result.enc = eph.public_key;
  sodium_memzero(dh, sizeof dh);
  return result;
}

std::optional<Secret> decap(ByteView enc, ByteView recipient_secret) {
  ensure_sodium();
  if (enc.size() != 32 || recipient_secret.size() != 32) return std::nullopt;
  auto pk_r = public_key_of(recipient_secret);
  if (!pk_r) return std::nullopt;
  std::uint8_t dh[32];
  if (crypto_scalarmult(dh, recipient_secret.data(), enc.data()) != 0) {
    sodium_memzero(dh, sizeof dh);
    return std::nullopt;
  }
  Bytes kem_context(enc.begin(), enc.end());
  append(kem_context, ByteView(*pk_r));
  Secret shared = extract_and_expand(ByteView(dh, sizeof dh), kem_context);
  sodium_memzero(dh, sizeof dh);
  return shared;
}

KeySchedule key_schedule_base(Aead aead, ByteView shared_secret, ByteView info) {
  Bytes suite = hpke_suite_id(aead);
  constexpr std::uint8_t kModeBase = 0x00;
  Secret psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", {});
  Secret info_hash = labeled_extract(suite, {}, "info_hash", info);
  KeySchedule ks;
  ks.key_schedule_context.push_back(kModeBase);
  append(ks.key_schedule_context, psk_id_hash.view());
  append(ks.key_schedule_context, info_hash.view());
  ks.secret = labeled_extract(suite, shared_secret, "secret", {});
  ks.key = labeled_expand(suite, ks.secret.view(), "key", ks.key_schedule_context,
                          aead_key_size(aead));
  ks.base_nonce =
      labeled_expand(suite, ks.secret.view(), "base_nonce", ks.key_schedule_context, kNonceLen);
  ks.exporter_secret =
      labeled_expand(suite, ks.secret.view(), "exp", ks.key_schedule_context, kHashLen);
  return ks;
}

std::expected<Bytes, std::string> seal_with_ephemeral(Aead aead, ByteView ikm_e,
                                                      ByteView recipient_public, ByteView info,
                                                      ByteView aad, ByteView plaintext) {
  if (recipient_public.size() != 32) return std::unexpected(std::string("bad public key size"));
  auto encapsulation = encap(ikm_e, recipient_public);
  if (!encapsulation)
    return std::unexpected(std::string("Diffie-Hellman with the recipient key failed"));
  KeySchedule ks = key_schedule_base(aead, encapsulation->shared_secret.view(), info);
  // Sequence number 0: the nonce is the base nonce itself.
  auto sealed = gcm_seal(aead, ks.key.view(), ks.base_nonce.view(), aad, plaintext);
  if (!sealed) return std::unexpected(std::string("AES-GCM encryption failed"));
  Bytes box(encapsulation->enc.begin(), encapsulation->enc.end());
  append(box, *sealed);
  return box;
}

std::optional<Bytes> open(Aead aead, ByteView recipient_secret, ByteView box, ByteView info,
                          ByteView aad) {
  if (box.size() < 32 + kTagLen) return std::nullopt;
  auto shared = decap(box.first(32), recipient_secret);
  if (!shared) return std::nullopt;
  KeySchedule ks = key_schedule_base(aead, shared->view(), info);
  return gcm_open(aead, ks.key.view(), ks.base_nonce.view(), aad, box.subspan(32));
}

}  // namespace plumwick::crypto::hpke
