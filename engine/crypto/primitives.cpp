/*
 * Wraps OpenSSL digests, HMAC and AES-256-GCM, and builds HKDF, labels and strict decoding on top.
 * The GCM functions share two cores, gcm_encrypt_to and gcm_decrypt_to; the public variants differ
 * in where the nonce comes from and who owns the output. The common sealed layout is nonce,
 * ciphertext, tag. Failures of the library and wrong sizes on the sealing side panic, whereas
 * input that cannot be opened or decoded is returned as an error.
 */
#include "engine/crypto/primitives.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <memory>

#include "common/base64.h"
#include "common/panic.h"
#include "engine/crypto/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {

// OpenSSL looks an algorithm up by name, under a lock, each time a legacy
// constant such as EVP_sha256() is used; these are fetched once per process
// (a fetched algorithm is immutable and shared by every thread).
namespace {

const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // The test stands outside the static's initialiser, so after a failed fetch the pointer stays
  // null and later calls panic here too.
  if (!md) panic("SHA-256");
  return md;
}

// An HMAC context with its digest set (keyed with the empty key): each HMAC
// starts as a copy of it and is keyed again by its own init.
const EVP_MAC_CTX* hmac_sha256_template() {
  static EVP_MAC_CTX* const ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) panic("HMAC");
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA256";
    // A length of 0 tells OpenSSL to measure the string itself. The digest set here is carried
    // into each copy, which is why HmacSha256 can pass no parameters.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    static const std::uint8_t kEmpty = 0;
    if (!c || EVP_MAC_init(c, &kEmpty, 0, params) != 1) panic("HMAC");
    return c;
  }();
  return ctx;
}

const EVP_CIPHER* aes_gcm_cipher() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!cipher) panic("AES-GCM");
  return cipher;
}

}  // namespace

// ---- random ----------------------------------------------------------------

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  random_fill(b);
  return b;
}

// ---- hashes ----------------------------------------------------------------

Digest32 sha256(ByteView data) {
  Digest32 out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) != 1)
    panic("SHA-256");
  return out;
}

std::string to_hex(ByteView d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  for (auto b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

std::string md5_hex(ByteView data) {
  std::array<std::uint8_t, 16> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1) panic("MD5");
  return to_hex(out);
}

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, sha256_md(), nullptr) != 1) {
    // The destructor does not run for an object whose constructor did not complete, so the state
    // is released by hand. Freeing a null context is allowed.
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
    panic("SHA-256");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Sha256::update(ByteView data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) panic("SHA-256");
}

// Ends the computation: OpenSSL takes no further data on this context until it is initialised
// again, so an object serves for one digest.
Digest32 Sha256::finish() {
  Digest32 out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) panic("SHA-256");
  return out;
}

Digest32 hmac_sha256(ByteView key, ByteView data) {
  HmacSha256 h(key);
  h.update(data);
  return h.finish();
}

struct HmacSha256::State {
  EVP_MAC_CTX* ctx = nullptr;
};

HmacSha256::HmacSha256(ByteView key) : state_(new State) {
  // A copy per object keeps the shared template unchanged, so threads can each start their own
  // HMAC from it.
  state_->ctx = EVP_MAC_CTX_dup(hmac_sha256_template());
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t kEmpty = 0;
  if (!state_->ctx || EVP_MAC_init(state_->ctx, key.empty() ? &kEmpty : key.data(), key.size(), nullptr) != 1)
    panic("HMAC");
}

HmacSha256::~HmacSha256() {
  EVP_MAC_CTX_free(state_->ctx);
  delete state_;
}

void HmacSha256::update(ByteView data) {
  if (data.empty()) return;
  if (EVP_MAC_update(state_->ctx, data.data(), data.size()) != 1) panic("HMAC");
}

Digest32 HmacSha256::finish() {
  Digest32 out{};
  std::size_t len = 0;
  if (EVP_MAC_final(state_->ctx, out.data(), &len, out.size()) != 1 || len != out.size())
    panic("HMAC");
  return out;
}

// ---- key derivation --------------------------------------------------------

Key32 hkdf_extract(ByteView salt, ByteView ikm) {
  // An absent salt is HashLen zero bytes, which HMAC treats like an empty key.
  Digest32 prk = hmac_sha256(salt, ikm);
  Key32 out(ByteView(prk.data(), prk.size()));
  // The pseudorandom key is as sensitive as the input, so the stack copy is wiped once `out` holds
  // it.
  sodium_memzero(prk.data(), prk.size());
  return out;
}

SecretBytes hkdf_expand(ByteView prk, ByteView info, std::size_t out_len) {
  // The block counter is one byte, so HKDF ends at 255 blocks of 32 bytes, 8160 in all.
  if (out_len > 255 * 32) panic("HKDF length");
  SecretBytes out(out_len);
  Digest32 t{};
  std::size_t done = 0;
  // For 80 bytes the loop makes three blocks and copies 32, 32 and 16 bytes. At the full 8160 the
  // counter wraps to 0 after block 255, but `done` has reached the end by then.
  for (std::uint8_t i = 1; done < out_len; ++i) {
    HmacSha256 h(prk);  // T(i) = HMAC(PRK, T(i-1) || info || i)
    // The first block has no predecessor; T(0) is empty, not 32 zero bytes.
    if (i > 1) h.update(ByteView(t.data(), t.size()));
    h.update(info);
    h.update(ByteView(&i, 1));
    t = h.finish();
    std::size_t n = std::min<std::size_t>(32, out_len - done);
    std::memcpy(out.data() + done, t.data(), n);
    done += n;
  }
  sodium_memzero(t.data(), t.size());
  return out;
}

SecretBytes hkdf_sha256(ByteView ikm, std::string_view label, std::size_t out_len) {
  if (out_len > 255 * 32) panic("HKDF length");
  // With no salt, keys drawn from the same input differ by their label and length. The label goes
  // in as `info`, so changing one changes the derived key.
  Key32 prk = hkdf_extract({}, ikm);
  return hkdf_expand(prk.bytes(), as_bytes(label), out_len);
}

Key32 hkdf_key(ByteView ikm, std::string_view label) {
  return Key32(hkdf_sha256(ikm, label, 32).bytes());
}

// ---- AES-256-GCM -----------------------------------------------------------

namespace {

// Frees the context on every return path of the two cores. A failed allocation leaves null, which
// gcm_begin tests.
struct OwnedCipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~OwnedCipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Starts an encryption or a decryption under a 32-byte key and a 12-byte
// nonce (both checked by the callers), with its additional data fed.
void gcm_begin(OwnedCipherCtx& c, bool encrypt, ByteView key, const std::uint8_t* nonce, ByteView aad) {
  int len = 0;
  // No nonce length is set because 12 bytes is the default for GCM.
  if (!c.ctx || EVP_CipherInit_ex(c.ctx, aes_gcm_cipher(), nullptr, key.data(), nonce, encrypt ? 1 : 0) != 1)
    panic("AES-GCM");
  // A null output pointer marks the bytes as additional data. They must be fed before any text,
  // and an empty view is skipped altogether.
  if (!aad.empty() && EVP_CipherUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    panic("AES-GCM");
}

// Writes ciphertext and tag to `dst`, which has room for both.
void gcm_encrypt_to(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, std::uint8_t* dst) {
  if (key.size() != kKeyBytes) panic("AES-256 key");
  if (nonce.size() != kNonceBytes) panic("AES-GCM nonce");
  OwnedCipherCtx c;
  gcm_begin(c, true, key, nonce.data(), aad);
  int len = 0;
  // EVP takes int lengths: feed large plaintexts in pieces.
  std::size_t done = 0;
  // An empty plaintext skips the loop and still gets a tag, which then covers just the additional
  // data.
  while (done < plaintext.size()) {
    int n = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
    if (EVP_EncryptUpdate(c.ctx, dst + done, &len, plaintext.data() + done, n) != 1)
      panic("AES-GCM");
    // GCM works as a stream: each update writes as many bytes as it reads, so `done` serves as the
    // offset on both sides.
    done += static_cast<std::size_t>(len);
  }
  // Final writes no bytes in GCM but completes the tag, so the tag can be fetched only after it.
  if (EVP_EncryptFinal_ex(c.ctx, dst + done, &len) != 1) panic("AES-GCM");
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plaintext.size()) != 1)
    panic("AES-GCM");
}

// Opens ciphertext-and-tag (at least the tag; key and nonce checked by the
// callers) into `dst`, which may be the ciphertext itself; false when the
// tag does not verify, `dst` then holding unverified bytes.
bool gcm_decrypt_to(ByteView key, const std::uint8_t* nonce, ByteView aad, ByteView sealed, std::uint8_t* dst) {
  // Would wrap around for input shorter than a tag, hence the length test in each caller.
  const std::size_t ct_len = sealed.size() - kTagBytes;
  OwnedCipherCtx c;
  gcm_begin(c, false, key, nonce, aad);
  int len = 0;
  std::size_t done = 0;
  while (done < ct_len) {
    int n = static_cast<int>(std::min<std::size_t>(ct_len - done, 1 << 30));
    if (EVP_DecryptUpdate(c.ctx, dst + done, &len, sealed.data() + done, n) != 1) return false;
    done += static_cast<std::size_t>(len);
  }
  // The expected tag has to be in place before Final, which does the comparison. The cast is
  // needed because the control call takes a mutable pointer for reading and writing alike.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<std::uint8_t*>(sealed.data() + ct_len)) !=
      1)
    panic("AES-GCM");
  std::uint8_t tail[16];
  // Until this returns 1 the bytes in `dst` are unproven, so callers must discard them on false.
  return EVP_DecryptFinal_ex(c.ctx, tail, &len) == 1;
}

// Appends ciphertext and tag to `out`.
void gcm_encrypt(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out) {
  // Whatever is already in `out` stays in front. In aead_seal that is the nonce: 12 bytes, then
  // 100 of text and 16 of tag make 128. The resize may move the buffer, so no input may point into
  // `out`.
  const std::size_t base = out.size();
  out.resize(base + plaintext.size() + kTagBytes);
  gcm_encrypt_to(key, nonce, aad, plaintext, out.data() + base);
}

}  // namespace

// The caller answers for the nonce: using one twice under the same key breaks both the secrecy and
// the authentication of GCM.
Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if (key.size() != kKeyBytes) panic("AES-256 key");
  if (nonce.size() != kNonceBytes) panic("AES-GCM nonce");
  Bytes out(nonce.begin(), nonce.end());
  gcm_encrypt(key, nonce, aad, plaintext, out);
  return out;
}

// The nonce is not part of the result, so the caller must keep it to hand to aead_open later.
Bytes aead_seal_with_nonce(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  Bytes out;
  out.reserve(plaintext.size() + kTagBytes);
  gcm_encrypt(key, nonce, aad, plaintext, out);
  return out;
}

Bytes seal_random_nonce(ByteView key, ByteView aad, ByteView plaintext) {
  std::array<std::uint8_t, kNonceBytes> nonce;
  random_fill(nonce);
  return aead_seal(key, nonce, aad, plaintext);
}

// For callers that seal repeatedly into one buffer. `plaintext` and `aad` must lie outside `out`,
// which is resized and overwritten before they are read.
void seal_random_nonce_into(ByteView key, ByteView aad, ByteView plaintext, Bytes& out) {
  // Resizing keeps the memory of an earlier seal; only growth is zeroed.
  out.resize(kNonceBytes + plaintext.size() + kTagBytes);
  const std::span<std::uint8_t> nonce(out.data(), kNonceBytes);
  random_fill(nonce);
  gcm_encrypt_to(key, nonce, aad, plaintext, out.data() + kNonceBytes);
}

// Here `sealed` starts at the ciphertext, without the nonce. On a failed tag the decrypted bytes
// stay in `plain` and are not returned.
CryptoResult<SecretBytes> aead_open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes || sealed.size() < kTagBytes)
    return auth_err("bad AES-GCM input");
  SecretBytes plain(sealed.size() - kTagBytes);
  if (!gcm_decrypt_to(key, nonce.data(), aad, sealed, plain.data())) return auth_err("authentication failed");
  return plain;
}

// The caller leaves 12 bytes free before the text and 16 after it. In a frame of 128 bytes the
// text occupies offsets 12 to 111 and the tag goes to 112.
void seal_random_nonce_in_place(ByteView key, ByteView aad, std::span<std::uint8_t> frame) {
  if (frame.size() < kNonceBytes + kTagBytes) panic("AES-GCM frame");
  const std::span<std::uint8_t> nonce = frame.first(kNonceBytes);
  random_fill(nonce);
  // EVP encrypts in place when the input and the output are the same bytes.
  gcm_encrypt_to(key, nonce, aad, frame.subspan(kNonceBytes, frame.size() - kNonceBytes - kTagBytes),
                 frame.data() + kNonceBytes);
}

CryptoResult<std::span<std::uint8_t>> open_sealed_in_place(ByteView key, std::span<std::uint8_t> sealed, ByteView aad,
                                                           std::string_view too_short) {
  if (sealed.size() < kSealedOverhead) return auth_err(std::string(too_short));
  if (key.size() != kKeyBytes) return auth_err("bad AES-GCM input");
  // The result is a view into the caller's buffer, so it lasts no longer than that buffer.
  const std::span<std::uint8_t> text = sealed.subspan(kNonceBytes, sealed.size() - kSealedOverhead);
  if (!gcm_decrypt_to(key, sealed.data(), aad, sealed.subspan(kNonceBytes), text.data())) {
    // The ciphertext was overwritten by the attempt, so the wipe leaves nothing to retry with
    // another key. The two refusals above leave the buffer as it was.
    secure_zero(text.data(), text.size());
    return auth_err("authentication failed");
  }
  return text;
}

CryptoResult<void> open_sealed_to(ByteView key, ByteView sealed, ByteView aad, std::span<std::uint8_t> out,
                                  std::string_view too_short) {
  if (sealed.size() < kSealedOverhead) return auth_err(std::string(too_short));
  // `out` must match the text length exactly; a larger buffer is refused too.
  if (key.size() != kKeyBytes || out.size() != sealed.size() - kSealedOverhead) return auth_err("bad AES-GCM input");
  if (!gcm_decrypt_to(key, sealed.data(), aad, sealed.subspan(kNonceBytes), out.data())) {
    secure_zero(out.data(), out.size());
    return auth_err("authentication failed");
  }
  return {};
}

CryptoResult<SecretBytes> open_sealed(ByteView key, ByteView sealed, ByteView aad,
                                      std::string_view too_short) {
  if (sealed.size() < kSealedOverhead) return auth_err(std::string(too_short));
  // A sealed 32-byte key is 60 bytes: 12 go in as the nonce and the other 48 as ciphertext and
  // tag.
  return aead_open(key, sealed.first(kNonceBytes), sealed.subspan(kNonceBytes), aad);
}

// ---- base64 ----------------------------------------------------------------

std::string b64_std(ByteView bytes) { return base64::encode_std(bytes); }
std::string b64_url(ByteView bytes) { return base64::encode_url(bytes); }

CryptoResult<Bytes> decode_b64_std(std::string_view text) {
  auto out = base64::decode_std(utf::trim_white_space(text));
  if (!out) return auth_err("bad encoding");
  return std::move(*out);
}

CryptoResult<Bytes> decode_b64_public(std::string_view text) {
  auto out = base64::decode_std_public(utf::trim_white_space(text));
  if (!out) return auth_err("bad encoding");
  return std::move(*out);
}

CryptoResult<SecretBytes> decode_b64(std::string_view text) {
  text = utf::trim_white_space(text);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Decoding goes straight into a secret buffer, sized for the longest possible result and then
  // cut to the real length, so no ordinary buffer here holds the bytes.
  SecretBytes out(base64::max_decoded_size(text));
  auto len = base64::decode_url_into(text, out.mutable_bytes());
  if (!len) return auth_err("bad encoding");
  out.truncate(*len);
  return out;
}

// ---- labels ----------------------------------------------------------------

std::string label_text(std::string_view label, std::initializer_list<std::string_view> fields) {
  std::string out(label);
  for (auto f : fields) {
    // Fields are joined as they stand, without escaping, which lets local_aad pass a context that
    // already contains bars. With no fields the label is returned alone.
    out += '|';
    out += f;
  }
  return out;
}

}  // namespace plumwick::crypto
