/*
 * Makes X.509 certificates in memory with OpenSSL and packs each one, with its key, into PEM texts
 * and a fingerprint. The public makers differ only in where the pair comes from: a fresh
 * self-signed pair, stored PEM texts, or a fresh authority that signs a fresh pair. All of them
 * end in identity_of, so the fingerprint is computed from the certificate itself and never passed
 * in. OpenSSL objects are held in unique_ptrs with their free functions, so early error returns
 * release them too. No state is kept between calls.
 */
#include "engine/sync/testing/tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

#include "engine/crypto/primitives.h"

namespace plumwick::sync_test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when OpenSSL cannot generate the key; the callers test for that.
Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The values passed here need no configuration database, but OpenSSL still wants a context that
  // says so.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores a copy, so `ext` is freed here whether or not it was added; -1 appends it
  // after the extensions already there.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `cn`, signed by `signer` (itself when null).
Cert new_cert(EVP_PKEY* key, const char* cn, bool authority, X509* issuer, EVP_PKEY* signer, long serial,
              bool expired = false) {
  Cert cert(X509_new(), X509_free);
  if (!cert) return cert;
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  const long day = 60L * 60 * 24;
  // Offsets are seconds from now. Normally the validity runs from an hour ago, so a slightly slow
  // clock still accepts it, to 30 days ahead; an expired one runs from 30 days ago to one day ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -30 * day : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -day : 30 * day);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Must come after the CN is added: a self-signed certificate copies its own subject as issuer,
  // and the two names have to match.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* ext_issuer = issuer ? issuer : cert.get();
  // Clients match the address against the subject alternative name, so a server certificate needs
  // the IP entry besides its CN. The authority instead gets the right to sign certificates.
  bool ok = authority ? add_ext(cert.get(), ext_issuer, NID_basic_constraints, "critical,CA:TRUE") &&
                            add_ext(cert.get(), ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign")
                      : add_ext(cert.get(), ext_issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                            add_ext(cert.get(), ext_issuer, NID_basic_constraints, "critical,CA:FALSE") &&
                            add_ext(cert.get(), ext_issuer, NID_ext_key_usage, "serverAuth");
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's length, or 0 on failure.
  if (!ok || X509_sign(cert.get(), signer ? signer : key, EVP_sha256()) <= 0) cert.reset();
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher and no password: the key is written unencrypted, so identity_from_pem can read it
  // back without a prompt.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::string fingerprint_of(X509* cert) {
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the buffer itself, and it must go back through
  // OPENSSL_free.
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::string out = crypto::sha256_hex(crypto::ByteView(der, static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return out;
}

namespace {

TlsIdentity identity_of(X509* cert, EVP_PKEY* key) { return {pem_of(cert), pem_of(key), fingerprint_of(cert)}; }

}  // namespace

Result<TlsIdentity> make_self_signed(bool expired) {
  Key key = new_key();
  if (!key) return err("cannot make a TLS key");
  Cert cert = new_cert(key.get(), "127.0.0.1", false, nullptr, nullptr, 1, expired);
  if (!cert) return err("cannot make a TLS certificate");
  return identity_of(cert.get(), key.get());
}

Result<TlsIdentity> identity_from_pem(const std::string& cert_pem, const std::string& key_pem) {
  // These BIOs read the strings in place without copying; the arguments outlive them.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())),
                                                     BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                    BIO_free);
  Cert cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  Key key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!cert || !key) return err("unreadable TLS identity");
  return identity_of(cert.get(), key.get());
}

Result<TlsIdentity> make_ca_signed(const std::filesystem::path& dir) {
  Key ca_key = new_key();
  Key key = new_key();
  if (!ca_key || !key) return err("cannot make a TLS key");
  Cert ca = new_cert(ca_key.get(), "Test sync authority", true, nullptr, nullptr, 1);
  if (!ca) return err("cannot make the test authority's certificate");
  // Serial 2, because the authority's own certificate took 1 under the same issuer name.
  Cert cert = new_cert(key.get(), "127.0.0.1", false, ca.get(), ca_key.get(), 2);
  if (!cert) return err("cannot make a TLS certificate");
  std::error_code ec;
  // `ec` is not looked at: if the folder could not be made, the stream fails to open and the check
  // below reports it.
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / "ca.pem", std::ios::binary | std::ios::trunc);
  out << pem_of(ca.get());
  // Closing first flushes the buffer, so a late write error shows in the check that follows.
  out.close();
  if (!out) return err("cannot write " + (dir / "ca.pem").string());
  return identity_of(cert.get(), key.get());
}

}  // namespace plumwick::sync_test
