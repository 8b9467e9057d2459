/*
 * Implements single-shot HPKE in base mode over X25519, HKDF-SHA256 and AES-GCM. A seal runs encap
 * to get a shared secret and an ephemeral public key, key_schedule_base to turn the secret and
 * info into a key and nonce, and then gcm_seal; open takes the same path with decap and gcm_open.
 * Both sides must feed identical suite ids, labels and context into the derivations, since a
 * difference shows only as a tag that does not verify. Failures inside travel as an empty
 * optional, and seal_with_ephemeral gives them messages.
 */
#include "engine/crypto/hpke_core.h"

#include <openssl/evp.h>

#include <memory>

#include "common/panic.h"
#include "engine/crypto/kem.h"

namespace plumwick::crypto::hpke {
namespace {

constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// High byte first, as HPKE encodes its identifiers: 0x0102 is appended as 01 02.
void append_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

const EVP_CIPHER* cipher_of(Aead aead) {
  switch (aead) {
    case Aead::Aes128Gcm: return EVP_aes_128_gcm();
    case Aead::Aes256Gcm: return EVP_aes_256_gcm();
  }
  panic("HPKE AEAD");
}

// Frees the context on every early return of the two GCM functions.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-GCM under the schedule's key and nonce (either key size): ciphertext
// followed by the tag.
std::optional<Bytes> gcm_seal(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                              ByteView plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // the key and nonce loaded, since OpenSSL reads as many nonce bytes as the length set before.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher_of(aead), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  // A null output pointer tells OpenSSL that these bytes are associated data: authenticated, not
  // encrypted. They must go in before any plaintext.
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
  // GCM is a stream mode, so the final call adds no bytes; it completes the tag, which can be read
  // only afterwards. The length check then makes sure that the tag lands right behind the
  // ciphertext, in the 16 bytes reserved for it.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return std::nullopt;
  written += len;
  if (static_cast<std::size_t>(written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + written) != 1)
    return std::nullopt;
  return out;
}

std::optional<SecretBytes> gcm_open(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                    ByteView sealed) {
  // Without this check the subtraction below would wrap around for a short input: 10 - 16 is a
  // huge unsigned number.
  if (sealed.size() < kTagLen) return std::nullopt;
  const std::size_t ct_len = sealed.size() - kTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher_of(aead), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  // Written into zeroed memory: nothing of it is returned unless the tag holds.
  SecretBytes out(ct_len);
  int written = 0;
  if (ct_len > 0) {
    // What this writes is not yet authenticated. It stays in `out`, which is dropped if the final
    // call fails.
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(),
                          static_cast<int>(ct_len)) != 1)
      return std::nullopt;
    written = len;
  }
  std::uint8_t tag[kTagLen];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(ct_len), sealed.end(), tag);
  // The expected tag must be set before the final call, which compares it with the computed one
  // and fails on a mismatch.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1)
    return std::nullopt;
  return out;
}

// ExtractAndExpand of the KEM over the Diffie-Hellman value and the KEM
// context (enc || recipient public key).
Key32 extract_and_expand(const Key32& dh, ByteView enc, ByteView recipient_public) {
  Bytes kem_context(enc.begin(), enc.end());
  append(kem_context, recipient_public);
  // The KEM steps are labelled with the KEM's own suite id, whereas key_schedule_base uses
  // suite_id(aead). Swapping them would still give keys, but not ones that another HPKE
  // implementation derives.
  Key32 eae_prk = labeled_extract(kem_suite_id(), {}, "eae_prk", dh.bytes());
  return Key32(labeled_expand(kem_suite_id(), eae_prk.bytes(), "shared_secret", kem_context, 32)
                   .bytes());
}

}  // namespace

std::size_t aead_key_size(Aead aead) { return aead == Aead::Aes128Gcm ? 16 : 32; }

// Ten bytes: the four letters, then the KEM, KDF and AEAD identifiers at two bytes each. The Aead
// enumerators' numeric values therefore enter every derived key.
Bytes suite_id(Aead aead) {
  Bytes id = {'H', 'P', 'K', 'E'};
  append_u16(id, kKemX25519HkdfSha256);
  append_u16(id, kKdfHkdfSha256);
  append_u16(id, static_cast<std::uint16_t>(aead));
  return id;
}

std::optional<Encapsulation> encap(ByteView ikm_e, ByteView recipient_public) {
  if (recipient_public.size() != 32) return std::nullopt;
  // The pair is derived, not drawn at random: the same `ikm_e` gives the same ephemeral key, and
  // with it the same box for the same other inputs.
  BoxKeyPair ephemeral = derive_box_keypair(ikm_e);
  // An all-zero value (a recipient key of small order) aborts, as RFC 9180
  // requires of senders.
  auto dh = x25519(ephemeral.secret, recipient_public);
  if (!dh) return std::nullopt;
  return Encapsulation{extract_and_expand(*dh, ephemeral.public_key, recipient_public),
                       ephemeral.public_key};
}

std::optional<Key32> decap(ByteView enc, const Key32& recipient_secret) {
  if (enc.size() != 32) return std::nullopt;
  auto dh = x25519(recipient_secret, enc);
  if (!dh) return std::nullopt;
  // The public key is recomputed from the secret so that the KEM context matches the one encap
  // built: `enc` followed by the recipient's public key.
  return extract_and_expand(*dh, enc, x25519_public(recipient_secret));
}

KeySchedule key_schedule_base(Aead aead, ByteView shared_secret, ByteView info) {
  const Bytes suite = suite_id(aead);
  constexpr std::uint8_t kModeBase = 0x00;
  Key32 psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", {});
  Key32 info_hash = labeled_extract(suite, {}, "info_hash", info);
  KeySchedule ks;
  // The context is the mode byte followed by two 32-byte hashes, 65 bytes in this fixed order.
  ks.key_schedule_context.push_back(kModeBase);
  append(ks.key_schedule_context, psk_id_hash.bytes());
  append(ks.key_schedule_context, info_hash.bytes());
  // The pre-shared key is empty in base mode.
  ks.secret = labeled_extract(suite, shared_secret, "secret", {});
  // Three outputs come from one secret and one context, kept apart by their labels: a key of 16 or
  // 32 bytes, a 12-byte nonce and a 32-byte exporter secret.
  ks.key = labeled_expand(suite, ks.secret.bytes(), "key", ks.key_schedule_context,
                          aead_key_size(aead));
  ks.base_nonce =
      labeled_expand(suite, ks.secret.bytes(), "base_nonce", ks.key_schedule_context, kNonceLen);
  ks.exporter_secret =
      labeled_expand(suite, ks.secret.bytes(), "exp", ks.key_schedule_context, 32);
  return ks;
}

CryptoResult<Bytes> seal_with_ephemeral(Aead aead, ByteView ikm_e, ByteView recipient_public,
                                        ByteView info, ByteView aad, ByteView plaintext) {
  // encap makes the same check but returns no cause; testing here lets a wrong length have its own
  // message, apart from a failed Diffie-Hellman.
  if (recipient_public.size() != 32) return auth_err("HPKE seal: bad public key size");
  auto encapsulation = encap(ikm_e, recipient_public);
  if (!encapsulation) return auth_err("HPKE seal: Diffie-Hellman with the recipient key failed");
  // The schedule lives for this one call and encrypts one message, so its nonce is used once.
  KeySchedule ks = key_schedule_base(aead, encapsulation->shared_secret.bytes(), info);
  // Sequence number 0: the nonce is the base nonce itself.
  auto sealed = gcm_seal(aead, ks.key.bytes(), ks.base_nonce.bytes(), aad, plaintext);
  if (!sealed) return auth_err("HPKE seal: AES-GCM encryption failed");
  // The ephemeral public key leads the box, where open expects it. A 32-byte plaintext gives 32 +
  // 32 + 16 = 80 bytes.
  Bytes box(encapsulation->enc.begin(), encapsulation->enc.end());
  append(box, *sealed);
  return box;
}

std::optional<SecretBytes> open(Aead aead, const Key32& recipient_secret, ByteView box,
                                ByteView info, ByteView aad) {
  // At least 48 bytes are needed for the ephemeral key and the tag, which also makes the split at
  // byte 32 valid.
  if (box.size() < 32 + kTagLen) return std::nullopt;
  auto shared = decap(box.first(32), recipient_secret);
  if (!shared) return std::nullopt;
  // Nothing compares `info` directly: a different one yields another key and nonce, and gcm_open
  // then finds that the tag does not match.
  KeySchedule ks = key_schedule_base(aead, shared->bytes(), info);
  return gcm_open(aead, ks.key.bytes(), ks.base_nonce.bytes(), aad, box.subspan(32));
}

}  // namespace plumwick::crypto::hpke
