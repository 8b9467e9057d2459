/*
 * Accepts a TLS server by the SHA-256 of its leaf certificate, and checks handshake signatures for
 * a caller that holds the parts. `install` writes the scheme table into an SSL_CTX and hooks in
 * `on_certificate`, which OpenSSL calls during the handshake and which hands the leaf's DER bytes
 * to `verify_server_cert`. The context owns a heap-held shared_ptr to the verifier, so the raw
 * pointer given to the callback stays valid for the context's life. The static signature checks
 * read the same table but touch no verifier state.
 */
#include "engine/sync/transport/pin_verifier.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <string_view>

#include "engine/crypto/primitives.h"

namespace plumwick::transport {
namespace {

enum class KeyKind { ecdsa, eddsa, rsa_pss_rsae, rsa_pss_pss, rsa_pkcs1 };

struct Scheme {
  std::uint16_t code;
  const char* openssl_name;
  const char* digest;  // none for EdDSA
  KeyKind kind;
  int curve;  // the curve TLS 1.3 binds to an ECDSA scheme
};

// Row order is the order offered to the server: `kCodes` copies it and `install` builds its name
// list from that, so moving a row changes the offer.
constexpr Scheme kSchemes[] = {
    {0x0403, "ecdsa_secp256r1_sha256", "SHA256", KeyKind::ecdsa, NID_X9_62_prime256v1},
    {0x0503, "ecdsa_secp384r1_sha384", "SHA384", KeyKind::ecdsa, NID_secp384r1},
    {0x0603, "ecdsa_secp521r1_sha512", "SHA512", KeyKind::ecdsa, NID_secp521r1},
    {0x0807, "ed25519", nullptr, KeyKind::eddsa, 0},
    {0x0808, "ed448", nullptr, KeyKind::eddsa, 0},
    {0x0804, "rsa_pss_rsae_sha256", "SHA256", KeyKind::rsa_pss_rsae, 0},
    {0x0805, "rsa_pss_rsae_sha384", "SHA384", KeyKind::rsa_pss_rsae, 0},
    {0x0806, "rsa_pss_rsae_sha512", "SHA512", KeyKind::rsa_pss_rsae, 0},
    {0x0809, "rsa_pss_pss_sha256", "SHA256", KeyKind::rsa_pss_pss, 0},
    {0x080a, "rsa_pss_pss_sha384", "SHA384", KeyKind::rsa_pss_pss, 0},
    {0x080b, "rsa_pss_pss_sha512", "SHA512", KeyKind::rsa_pss_pss, 0},
    {0x0401, "rsa_pkcs1_sha256", "SHA256", KeyKind::rsa_pkcs1, 0},
    {0x0501, "rsa_pkcs1_sha384", "SHA384", KeyKind::rsa_pkcs1, 0},
    {0x0601, "rsa_pkcs1_sha512", "SHA512", KeyKind::rsa_pkcs1, 0},
};

constexpr std::array<std::uint16_t, std::size(kSchemes)> kCodes = [] {
  std::array<std::uint16_t, std::size(kSchemes)> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kSchemes[i].code;
  return codes;
}();

const Scheme* find_scheme(std::uint16_t code) {
  for (const Scheme& s : kSchemes)
    if (s.code == code) return &s;
  return nullptr;
}

std::string fingerprint(DerBytes der) { return crypto::sha256_hex(crypto::ByteView(der.data(), der.size())); }

bool key_fits(EVP_PKEY* key, const Scheme& s, bool tls13) {
  switch (s.kind) {
    case KeyKind::ecdsa: {
      if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
      // In TLS 1.2 the code point fixes the hash but not the curve: 0x0403 with a P-384 key passes
      // here, while under TLS 1.3 the comparison below refuses it.
      if (!tls13) return true;
      char group[64] = {};
      std::size_t len = 0;
      if (!EVP_PKEY_get_group_name(key, group, sizeof group, &len)) return false;
      // The group name may be spelled "prime256v1" or "P-256", so several lookups are tried. An
      // unknown name gives NID_undef (0), which is no ECDSA row's curve.
      return OBJ_txt2nid(group) == s.curve || OBJ_sn2nid(group) == s.curve || EC_curve_nist2nid(group) == s.curve;
    }
    case KeyKind::eddsa:
      return EVP_PKEY_get_base_id(key) == (s.code == 0x0807 ? EVP_PKEY_ED25519 : EVP_PKEY_ED448);
    case KeyKind::rsa_pss_rsae:
    case KeyKind::rsa_pkcs1:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    case KeyKind::rsa_pss_pss:
      return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA_PSS;
  }
  return false;
}

bool verify_signature(std::span<const unsigned char> message, DerBytes leaf, std::uint16_t code,
                      std::span<const unsigned char> signature, bool tls13) {
  const Scheme* s = find_scheme(code);
  if (!s || (tls13 && s->kind == KeyKind::rsa_pkcs1)) return false;
  // d2i_X509 advances the pointer it is given, so it gets a separate one.
  const unsigned char* p = leaf.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
  if (!cert) return false;
  bool ok = false;
  // Borrowed from `cert`, as `pctx` is from `md`: neither is freed on its own, and `cert` must
  // outlive the check.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  if (key && md && key_fits(key, *s, tls13) &&
      EVP_DigestVerifyInit_ex(md, &pctx, s->digest, nullptr, nullptr, key, nullptr) == 1) {
    bool padded = true;
    // An RSA key defaults to PKCS #1 v1.5 padding, so PSS has to be set. The salt is as long as
    // the digest, 32 bytes for SHA-256.
    if (s->kind == KeyKind::rsa_pss_rsae || s->kind == KeyKind::rsa_pss_pss) {
      padded = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
    }
    // The one-shot call is needed because Ed25519 and Ed448 have no update/final form. A bad
    // signature gives 0 and an error may be negative, so only 1 counts.
    ok = padded && EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()) == 1;
  }
  EVP_MD_CTX_free(md);
  X509_free(cert);
  return ok;
}

int verifier_index() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        // Runs when a context is freed, even one that never stored a verifier; `ptr` is then null
        // and the delete does nothing.
        delete static_cast<std::shared_ptr<PinVerifier>*>(ptr);
      });
  return index;
}

// OpenSSL's certificate callback, in place of its chain verification.
int on_certificate(X509_STORE_CTX* store, void* arg) {
  auto* verifier = static_cast<PinVerifier*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  // Starting from null makes i2d_X509 allocate the buffer, freed below. A missing leaf or a failed
  // encoding becomes an empty span, which `verify_server_cert` refuses.
  unsigned char* der = nullptr;
  const int n = leaf ? i2d_X509(leaf, &der) : 0;
  const bool ok = verifier->verify_server_cert(n > 0 ? DerBytes(der, static_cast<std::size_t>(n)) : DerBytes());
  OPENSSL_free(der);
  if (ok) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

bool PinVerifier::verify_server_cert(DerBytes leaf) {
  const std::string fp = leaf.empty() ? std::string() : fingerprint(leaf);
  // The emptiness test keeps a missing certificate from matching an empty pin.
  if (!fp.empty() && fp == pin_) return true;
  mismatch_ = "certificate_mismatch: " + fp;
  return false;
}

bool PinVerifier::verify_tls12_signature(std::span<const unsigned char> message, DerBytes leaf, std::uint16_t scheme,
                                         std::span<const unsigned char> signature) {
  return verify_signature(message, leaf, scheme, signature, false);
}

bool PinVerifier::verify_tls13_signature(std::span<const unsigned char> message, DerBytes leaf, std::uint16_t scheme,
                                         std::span<const unsigned char> signature) {
  return verify_signature(message, leaf, scheme, signature, true);
}

std::span<const std::uint16_t> PinVerifier::supported_verify_schemes() { return kCodes; }

bool PinVerifier::install(ssl_ctx_st* ctx, std::shared_ptr<PinVerifier> verifier) {
  std::string names;
  for (std::uint16_t code : supported_verify_schemes()) {
    if (!names.empty()) names += ':';
    names += find_scheme(code)->openssl_name;
  }
  if (SSL_CTX_set1_sigalgs_list(ctx, names.c_str()) != 1) return false;
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Taken before the move below empties `verifier`.
  PinVerifier* raw = verifier.get();
  auto* owned = new std::shared_ptr<PinVerifier>(std::move(verifier));
  // Once stored, `owned` is deleted by the callback in `verifier_index`; if storing fails it is
  // still ours to delete.
  if (!SSL_CTX_set_ex_data(ctx, verifier_index(), owned)) {
    delete owned;
    return false;
  }
  // With SSL_VERIFY_PEER a 0 from `on_certificate` aborts the client's handshake; with
  // SSL_VERIFY_NONE the handshake would go on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, on_certificate, raw);
  return true;
}

}  // namespace plumwick::transport
