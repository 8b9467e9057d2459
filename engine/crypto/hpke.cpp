/*
 * Binds the general HPKE code to AES-256-GCM and takes info and associated data as text. Both
 * sealing functions check the recipient key's length and meet in seal_with, differing only in
 * where `ikm_e` comes from. Opening folds the core's failures, which arrive without a cause, into
 * one message.
 */
#include "engine/crypto/hpke.h"

#include "engine/crypto/hpke_core.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

CryptoResult<Bytes> seal_with(ByteView ikm_e, ByteView recipient_public, std::string_view info,
                              std::string_view aad, ByteView plaintext) {
  return hpke::seal_with_ephemeral(hpke::Aead::Aes256Gcm, ikm_e, recipient_public, as_bytes(info),
                                   as_bytes(aad), plaintext);
}

}  // namespace

CryptoResult<Bytes> hpke_seal(ByteView recipient_public, std::string_view info,
                              std::string_view aad, ByteView plaintext) {
  if (recipient_public.size() != 32) return auth_err("bad X25519 public key");
  // GenerateKeyPair: DeriveKeyPair over 32 fresh random bytes.
  auto ikm_e = random_secret<32>();
  // The message key and nonce follow from `ikm_e`, the recipient key and info, so `ikm_e` must be
  // fresh for each box: a repeat would encrypt two plaintexts under the same GCM key and nonce.
  return seal_with(ikm_e.bytes(), recipient_public, info, aad, plaintext);
}

CryptoResult<SecretBytes> hpke_open(ByteView recipient_secret, ByteView box,
                                    std::string_view info, std::string_view aad) {
  // The overhead is 32 bytes of ephemeral key and 16 of tag, so a box of exactly 48 bytes passes
  // and holds an empty plaintext.
  if (box.size() < kHpkeBoxOverhead) return auth_err("sealed box too short");
  // Checked before the Key32 below is built from it.
  if (recipient_secret.size() != kKeyBytes) return auth_err("sealed box does not open");
  auto opened = hpke::open(hpke::Aead::Aes256Gcm, Key32(recipient_secret), box, as_bytes(info),
                           as_bytes(aad));
  if (!opened) return auth_err("sealed box does not open");
  return std::move(*opened);
}

CryptoResult<Bytes> hpke_seal_with_ephemeral_for_tests(ByteView ikm_e, ByteView recipient_public,
                                                       std::string_view info,
                                                       std::string_view aad, ByteView plaintext) {
  if (recipient_public.size() != 32) return auth_err("bad X25519 public key");
  return seal_with(ikm_e, recipient_public, info, aad, plaintext);
}

}  // namespace plumwick::crypto
