/*
 * Wraps libsodium's X25519 and builds the labelled HKDF steps on top of it. `derive_box_keypair`
 * runs input key material through `labeled_extract` and `labeled_expand` to get a secret, then
 * computes its public key.
 */
#include "engine/crypto/kem.h"

#include <sodium.h>

#include "common/panic.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {

// Prints the public half only, so a logged pair does not reveal its secret.
std::ostream& operator<<(std::ostream& os, const BoxKeyPair& k) {
  return os << "BoxKeyPair(" << b64_std(k.public_key) << ")";
}

PublicKey x25519_public(const Key32& secret) {
  PublicKey pk{};
  if (crypto_scalarmult_base(pk.data(), secret.data()) != 0) panic("X25519");
  return pk;
}

CryptoResult<Key32> x25519(const Key32& secret, ByteView peer_public) {
  // libsodium takes a bare pointer and reads 32 bytes, so the length must be checked before the
  // call.
  if (peer_public.size() != 32) return invalid_err("bad key");
  Key32 shared;
  if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0)
    return invalid_err("bad key");
  return shared;
}

ByteView kem_suite_id() {
  // Static storage keeps the returned view valid after the call.
  static const std::uint8_t kId[] = {'K', 'E', 'M', 0x00, 0x20};
  return kId;
}

Key32 labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  // Held in `SecretBytes` because the input key material is copied into it.
  SecretBytes labeled(as_bytes("HPKE-v1"));
  labeled.append(suite_id);
  labeled.append(as_bytes(label));
  labeled.append(ikm);
  return hkdf_extract(salt, labeled.bytes());
}

SecretBytes labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                           std::size_t out_len) {
  if (out_len > 0xffff) panic("HKDF length");
  // The length goes first, high byte first: 32 becomes 0x00 0x20. Two bytes hold at most 0xffff,
  // hence the check above.
  const std::uint8_t len[2] = {static_cast<std::uint8_t>(out_len >> 8),
                               static_cast<std::uint8_t>(out_len & 0xff)};
  SecretBytes labeled(ByteView(len, 2));
  labeled.append(as_bytes("HPKE-v1"));
  labeled.append(suite_id);
  labeled.append(as_bytes(label));
  labeled.append(info);
  return hkdf_expand(prk, labeled.bytes(), out_len);
}

// The same `ikm` gives the same pair, so whoever keeps the `ikm` can rebuild the secret.
BoxKeyPair derive_box_keypair(ByteView ikm) {
  Key32 dkp_prk = labeled_extract(kem_suite_id(), {}, "dkp_prk", ikm);
  BoxKeyPair kp;
  kp.secret = Key32(labeled_expand(kem_suite_id(), dkp_prk.bytes(), "sk", {}, 32).bytes());
  kp.public_key = x25519_public(kp.secret);
  return kp;
}

}  // namespace plumwick::crypto
