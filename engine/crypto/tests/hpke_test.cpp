#include <gtest/gtest.h>

#include "engine/crypto/hpke_core.h"
#include "engine/crypto/tests/keyed_vectors.h"

namespace plumwick::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// The published vectors of this KEM use AES-128-GCM; they check DeriveKeyPair,
// Encap/Decap, the key schedule (psk_id_hash, info_hash) and seal/open.
TEST(HpkeCore, PublishedBaseModeVector) {
  auto v = test::read_vectors("hpke_x25519_sha256_aes128gcm_base.txt");
  auto ikm_e = from_hex(v.at("ikmE"));
  auto ikm_r = from_hex(v.at("ikmR"));
  auto info = from_hex(v.at("info"));

  auto eph = hpke::derive_key_pair(ikm_e);
  EXPECT_EQ(to_hex(eph.secret_key.view()), v.at("skEm"));
  EXPECT_EQ(to_hex(eph.public_key), v.at("pkEm"));
  auto rec = hpke::derive_key_pair(ikm_r);
  EXPECT_EQ(to_hex(rec.secret_key.view()), v.at("skRm"));
  EXPECT_EQ(to_hex(rec.public_key), v.at("pkRm"));

  auto encap = hpke::encap(ikm_e, rec.public_key);
  ASSERT_TRUE(encap);
  EXPECT_EQ(to_hex(encap->enc), v.at("enc"));
  EXPECT_EQ(to_hex(encap->shared_secret.view()), v.at("shared_secret"));
  auto decap = hpke::decap(encap->enc, rec.secret_key.view());
  ASSERT_TRUE(decap);
  EXPECT_EQ(to_hex(decap->view()), v.at("shared_secret"));

  auto ks = hpke::key_schedule_base(hpke::Aead::Aes128Gcm, encap->shared_secret.view(), info);
  EXPECT_EQ(to_hex(ks.key_schedule_context), v.at("key_schedule_context"));
  EXPECT_EQ(to_hex(ks.secret.view()), v.at("secret"));
  EXPECT_EQ(to_hex(ks.key.view()), v.at("key"));
  EXPECT_EQ(to_hex(ks.base_nonce.view()), v.at("base_nonce"));
  EXPECT_EQ(to_hex(ks.exporter_secret.view()), v.at("exporter_secret"));

  auto pt = from_hex(v.at("pt"));
  auto aad = from_hex(v.at("aad"));
  auto box = hpke::seal_with_ephemeral(hpke::Aead::Aes128Gcm, ikm_e, rec.public_key, info, aad, pt);
  ASSERT_TRUE(box);
  EXPECT_EQ(to_hex(*box), v.at("enc") + v.at("ct"));

  // The recipient opens the published box.
  auto published = from_hex(v.at("enc") + v.at("ct"));
  auto opened = hpke::open(hpke::Aead::Aes128Gcm, rec.secret_key.view(), published, info, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, pt);
  // Under the other AEAD the same box does not open.
  EXPECT_FALSE(hpke::open(hpke::Aead::Aes256Gcm, rec.secret_key.view(), published, info, aad));
}

TEST(HpkeCore, SuiteIds) {
  EXPECT_EQ(to_hex(hpke::kem_suite_id()), "4b454d0020");
  EXPECT_EQ(to_hex(hpke::hpke_suite_id(hpke::Aead::Aes256Gcm)), "48504b45002000010002");
}

TEST(HpkeCore, SmallOrderKeysAreRefused) {
  // The all-zero point and the point of order 8 give an all-zero
  // Diffie-Hellman value.
  std::vector<std::uint8_t> zero(32, 0);
  auto order8 = from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  auto ikm = from_hex("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234");
  EXPECT_FALSE(hpke::encap(ikm, zero));
  EXPECT_FALSE(hpke::encap(ikm, order8));
  auto rec = hpke::derive_key_pair(ikm);
  EXPECT_FALSE(hpke::decap(zero, rec.secret_key.view()));
  EXPECT_FALSE(hpke::decap(order8, rec.secret_key.view()));
}

}  // namespace
}  // namespace plumwick::crypto
