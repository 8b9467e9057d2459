// X25519 and the key encapsulation of DHKEM(X25519, HKDF-SHA256) (RFC 9180
// section 4.1 and 7.1.3): the labelled HKDF steps and DeriveKeyPair, which
// the user box keys and HPKE both use.
#pragma once

#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/sign.h"

namespace plumwick::crypto {

struct BoxKeyPair {
  Key32 secret;
  PublicKey public_key{};

  friend std::ostream& operator<<(std::ostream& os, const BoxKeyPair& k);
};

// The X25519 public key of a secret.
PublicKey x25519_public(const Key32& secret);
// X25519(secret, peer public); "bad key" (kind Invalid) when the result is
// all zero (a peer key of small order).
CryptoResult<Key32> x25519(const Key32& secret, ByteView peer_public);

// The suite id of the KEM: "KEM" followed by 0x00 0x20.
ByteView kem_suite_id();

// LabeledExtract(salt, label, ikm) = HKDF-Extract(salt, "HPKE-v1" ||
// suite_id || label || ikm).
Key32 labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm);
// LabeledExpand(prk, label, info, L) = HKDF-Expand(prk, I2OSP(L, 2) ||
// "HPKE-v1" || suite_id || label || info, L).
SecretBytes labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                           std::size_t out_len);

// DeriveKeyPair(ikm): dkp_prk = LabeledExtract("", "dkp_prk", ikm), secret =
// LabeledExpand(dkp_prk, "sk", "", 32), public = X25519 of the secret.
BoxKeyPair derive_box_keypair(ByteView ikm);

}  // namespace plumwick::crypto
