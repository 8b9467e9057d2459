/*
 * Replaces OpenSSL's chain verification with a comparison of the leaf certificate's SHA-256
 * fingerprint to one pinned value.
 */
#include "engine/sync/transport/pin_check.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "engine/crypto/primitives.h"

namespace plumwick::transport {
namespace {

int pin_index() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::shared_ptr<PinCheck>*>(ptr);
      });
  return index;
}

// The leaf's signature over the handshake is still checked by OpenSSL, so
// the server must hold the pinned certificate's key.
int verify_pin(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<PinCheck*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::string fingerprint;
  if (leaf) {
    unsigned char* der = nullptr;
    // With `der` null, `i2d_X509` allocates the buffer itself, hence the `OPENSSL_free` below.
    const int n = i2d_X509(leaf, &der);
    if (n > 0) fingerprint = crypto::sha256_hex(crypto::ByteView(der, static_cast<std::size_t>(n)));
    OPENSSL_free(der);
  }
  // A missing leaf or failed encoding leaves the fingerprint empty and is refused, even if the pin
  // is empty too. The comparison is exact, so the pin must be spelled as `sha256_hex` writes it.
  if (!fingerprint.empty() && fingerprint == check->pin) return 1;
  check->mismatch = "certificate_mismatch: " + fingerprint;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

bool install_pin_check(ssl_ctx_st* ctx, std::shared_ptr<PinCheck> check) {
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  PinCheck* raw = check.get();
  // The context owns this heap-held share and the index's free callback deletes it, so `raw` stays
  // valid for as long as handshakes can use it.
  auto* owned = new std::shared_ptr<PinCheck>(std::move(check));
  if (!SSL_CTX_set_ex_data(ctx, pin_index(), owned)) {
    delete owned;
    return false;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_pin, raw);
  return true;
}

}  // namespace plumwick::transport
