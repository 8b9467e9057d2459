// The pin check itself: the leaf's fingerprint against the pin, and the
// handshake-signature checks with the schemes offered.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/crypto/primitives.h"
#include "engine/sync/transport/pin_verifier.h"

namespace plumwick::transport {
namespace pin_verifier_test {

using Bytes = std::vector<unsigned char>;

// Owns pkey through a raw pointer, so keys are held by unique_ptr and passed by reference; a copy
// would free the same pkey twice. Freeing a null pkey does nothing, which lets make_key drop a
// half-built Key.
struct Key {
  EVP_PKEY* pkey = nullptr;
  Bytes cert;  // a self-signed certificate of the key, DER
  ~Key() { EVP_PKEY_free(pkey); }
};

// Only the EC branch reads curve_or_bits; RSA keys are 2048 bits whatever is passed, and ED25519
// takes no parameter. Returns null when key generation fails, which the tests assert on before
// using the key.
std::unique_ptr<Key> make_key(const char* type, const char* curve_or_bits) {
  auto k = std::make_unique<Key>();
  // EVP_PKEY_Q_keygen is variadic and reads a curve name for EC but a size_t for RSA, so the bit
  // count needs the explicit std::size_t; a plain int would be the wrong type.
  if (std::string(type) == "EC") k->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_or_bits);
  else if (std::string(type) == "RSA") k->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t(2048));
  else k->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  if (!k->pkey) return nullptr;
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, k->pkey);
  // Ed25519 hashes the message itself, so X509_sign must be given no separate digest for it.
  const bool eddsa = std::string(type) == "ED25519";
  X509_sign(x, k->pkey, eddsa ? nullptr : EVP_sha256());
  // Starting from null makes i2d_X509 allocate the buffer, which is released with OPENSSL_free
  // below. An encoding error returns a negative length, and the max turns that into an empty cert.
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  k->cert.assign(der, der + std::max(n, 0));
  OPENSSL_free(der);
  X509_free(x);
  return k;
}

// Returns an empty signature on failure. The digest is null for Ed25519, and pss matters for RSA
// keys only.
Bytes sign(const Key& k, const char* digest, bool pss, const Bytes& message) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // pctx belongs to md once the init call has set it, so it is not freed on its own.
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig;
  if (EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, k.pkey, nullptr) == 1) {
    if (pss) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      // The salt is as long as the digest, 32 bytes for SHA256, as the TLS RSA-PSS schemes demand.
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    // The first call, without a buffer, yields the largest possible size; the second writes the
    // signature and its real length. ECDSA signatures are DER and vary in length, so the buffer is
    // cut to that length.
    std::size_t len = 0;
    EVP_DigestSign(md, nullptr, &len, message.data(), message.size());
    sig.resize(len);
    if (EVP_DigestSign(md, sig.data(), &len, message.data(), message.size()) == 1) sig.resize(len);
    else sig.clear();
  }
  EVP_MD_CTX_free(md);
  return sig;
}

TEST(PinVerifier, OnlyTheLeafFingerprintCounts) {
  auto key = make_key("EC", "P-256");
  ASSERT_TRUE(key);
  const std::string fp = crypto::sha256_hex(crypto::ByteView(key->cert.data(), key->cert.size()));
  const struct {
    std::string pin;
    bool leaf;
    bool accepted;
  } cases[] = {
      {fp, true, true},
      {fp.substr(0, 63), true, false},               // another length
      {std::string(64, '0'), true, false},           // another certificate
      {fp, false, false},                            // no certificate at all
  };
  for (const auto& c : cases) {
    // A new verifier for each row keeps the mismatch text of one row out of the next.
    PinVerifier v(c.pin);
    const bool ok = v.verify_server_cert(c.leaf ? DerBytes(key->cert) : DerBytes());
    EXPECT_EQ(ok, c.accepted) << c.pin;
    if (c.accepted) EXPECT_EQ(v.mismatch(), "");
    else EXPECT_EQ(v.mismatch(), "certificate_mismatch: " + (c.leaf ? fp : std::string())) << c.pin;
  }
}

// In TLS 1.2 scheme 0x0403 fixes ECDSA with SHA256 but not the curve, so the P-384 key passes
// there; TLS 1.3 ties the scheme to P-256 and refuses it.
TEST(PinVerifier, HandshakeSignaturesFollowTheScheme) {
  auto p256 = make_key("EC", "P-256");
  auto p384 = make_key("EC", "P-384");
  auto rsa = make_key("RSA", "");
  auto ed = make_key("ED25519", "");
  ASSERT_TRUE(p256 && p384 && rsa && ed);
  const Bytes message = {'h', 'a', 'n', 'd', 's', 'h', 'a', 'k', 'e'};
  const struct {
    const char* name;
    const Key* key;
    const char* digest;
    bool pss;
    std::uint16_t scheme;
    bool tls12, tls13;
  } cases[] = {
      {"ecdsa p256", p256.get(), "SHA256", false, 0x0403, true, true},
      {"ecdsa p384 under the p256 scheme", p384.get(), "SHA256", false, 0x0403, true, false},
      {"rsa pss", rsa.get(), "SHA256", true, 0x0804, true, true},
      {"rsa pkcs1 (not in 1.3)", rsa.get(), "SHA256", false, 0x0401, true, false},
      {"ed25519", ed.get(), nullptr, false, 0x0807, true, true},
      {"scheme of another key type", p256.get(), "SHA256", false, 0x0804, false, false},
      {"sha-1 is not offered", rsa.get(), "SHA1", false, 0x0201, false, false},
  };
  for (const auto& c : cases) {
    const Bytes sig = sign(*c.key, c.digest, c.pss, message);
    // Without this check a failed signing would look like a refusal by the verifier in the rows
    // that expect false.
    ASSERT_FALSE(sig.empty()) << c.name;
    EXPECT_EQ(PinVerifier::verify_tls12_signature(message, c.key->cert, c.scheme, sig), c.tls12) << c.name;
    EXPECT_EQ(PinVerifier::verify_tls13_signature(message, c.key->cert, c.scheme, sig), c.tls13) << c.name;
    // Flipping one bit turns the leading h into i, which shows that the accepted signatures really
    // depend on the message.
    Bytes tampered = message;
    tampered[0] ^= 1;
    EXPECT_FALSE(PinVerifier::verify_tls12_signature(tampered, c.key->cert, c.scheme, sig)) << c.name;
  }
  const auto schemes = PinVerifier::supported_verify_schemes();
  ASSERT_FALSE(schemes.empty());
  EXPECT_EQ(schemes.front(), 0x0403);
  // The two bytes need separate checks: 0x0203 passes this one with its low byte 03 and is caught
  // by the count of high bytes below.
  for (std::uint16_t s : schemes) EXPECT_NE(s & 0xff, 0x02) << s;  // no DSA or SHA-1 schemes (0x..02, 0x02..)
  EXPECT_EQ(std::count_if(schemes.begin(), schemes.end(), [](std::uint16_t s) { return s >> 8 == 0x02; }), 0);
}

}  // namespace pin_verifier_test
}  // namespace plumwick::transport
