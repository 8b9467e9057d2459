/*
 * Checks the HPKE code at two levels. The core functions are run step by step against published
 * vectors, with fixed input in place of randomness so that each intermediate value can be
 * compared. The hpke_seal and hpke_open wrappers are then tested with fresh ephemeral keys,
 * altered boxes and unusable public keys. A last test fixes the output of the suite the wrappers
 * use, since the published vectors are for another AEAD.
 */
#include <gtest/gtest.h>

#include "engine/crypto/hpke.h"
#include "engine/crypto/hpke_core.h"
#include "engine/crypto/kem.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/keyed_vectors.h"

namespace plumwick::crypto {
namespace hpke_test {

using test::from_hex;
using test::to_hex;

// The published vectors of this KEM use AES-128-GCM; they check DeriveKeyPair,
// Encap/Decap, the key schedule (psk_id_hash, info_hash) and seal/open.
TEST(HpkeCore, PublishedBaseModeVector) {
  auto v = test::read_vectors("hpke_x25519_sha256_aes128gcm_base.txt");
  auto ikm_e = from_hex(v.at("ikmE"));
  auto ikm_r = from_hex(v.at("ikmR"));
  auto info = from_hex(v.at("info"));

  // DeriveKeyPair (the account's box keys use the same), not the HKDF output
  // used as the X25519 secret.
  auto eph = derive_box_keypair(ikm_e);
  EXPECT_EQ(to_hex(eph.secret.bytes()), v.at("skEm"));
  EXPECT_EQ(to_hex(eph.public_key), v.at("pkEm"));
  auto rec = derive_box_keypair(ikm_r);
  EXPECT_EQ(to_hex(rec.secret.bytes()), v.at("skRm"));
  EXPECT_EQ(to_hex(rec.public_key), v.at("pkRm"));

  // The ephemeral key comes from ikm_e, which makes encapsulation repeatable. Decapsulating enc
  // with the recipient's secret must then give the same shared secret.
  auto encap = hpke::encap(ikm_e, rec.public_key);
  ASSERT_TRUE(encap);
  EXPECT_EQ(to_hex(encap->enc), v.at("enc"));
  EXPECT_EQ(to_hex(encap->shared_secret.bytes()), v.at("shared_secret"));
  auto decap = hpke::decap(encap->enc, rec.secret);
  ASSERT_TRUE(decap);
  EXPECT_EQ(to_hex(decap->bytes()), v.at("shared_secret"));

  auto ks = hpke::key_schedule_base(hpke::Aead::Aes128Gcm, encap->shared_secret.bytes(), info);
  EXPECT_EQ(to_hex(ks.key_schedule_context), v.at("key_schedule_context"));
  EXPECT_EQ(to_hex(ks.secret.bytes()), v.at("secret"));
  EXPECT_EQ(to_hex(ks.key.bytes()), v.at("key"));
  EXPECT_EQ(to_hex(ks.base_nonce.bytes()), v.at("base_nonce"));
  EXPECT_EQ(to_hex(ks.exporter_secret.bytes()), v.at("exporter_secret"));

  auto pt = from_hex(v.at("pt"));
  auto aad = from_hex(v.at("aad"));
  auto box = hpke::seal_with_ephemeral(hpke::Aead::Aes128Gcm, ikm_e, rec.public_key, info, aad, pt);
  ASSERT_TRUE(box);
  // A box is the encapsulated key followed directly by the ciphertext with its tag, with no length
  // or separator between them.
  EXPECT_EQ(to_hex(*box), v.at("enc") + v.at("ct"));

  // The recipient opens the published box.
  auto published = from_hex(v.at("enc") + v.at("ct"));
  auto opened = hpke::open(hpke::Aead::Aes128Gcm, rec.secret, published, info, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_hex(opened->bytes()), v.at("pt"));
  // Under the other AEAD the same box does not open.
  EXPECT_FALSE(hpke::open(hpke::Aead::Aes256Gcm, rec.secret, published, info, aad));
}

TEST(HpkeCore, SuiteId) {
  // The ASCII letters HPKE, then three two-byte ids for KEM, KDF and AEAD. The id enters the key
  // schedule, so a wrong one would change the derived keys.
  EXPECT_EQ(to_hex(hpke::suite_id(hpke::Aead::Aes256Gcm)), "48504b45002000010002");
}

TEST(HpkeCore, SmallOrderKeysAreRefused) {
  // The all-zero point and the point of order 8 give an all-zero
  // Diffie-Hellman value.
  std::vector<std::uint8_t> zero(32, 0);
  auto order8 = from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  auto ikm = from_hex("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234");
  // Both sides have to refuse. An all-zero Diffie-Hellman value does not depend on the secret key,
  // so a shared secret built on it would be no secret.
  EXPECT_FALSE(hpke::encap(ikm, zero));
  EXPECT_FALSE(hpke::encap(ikm, order8));
  auto rec = derive_box_keypair(ikm);
  EXPECT_FALSE(hpke::decap(zero, rec.secret));
  EXPECT_FALSE(hpke::decap(order8, rec.secret));
}

// A recipient with a fixed key pair. The accessors return views into pair, so the object must
// outlive whatever uses them.
struct Recipient {
  BoxKeyPair pair = derive_box_keypair(
      from_hex("6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037"));
  ByteView secret() const { return pair.secret.bytes(); }
  ByteView public_key() const { return pair.public_key; }
};

constexpr std::string_view kInfo = "plumwick/v2/space-key";

TEST(Hpke, SealsAndOpensWithFreshEphemeralKeys) {
  Recipient r;
  auto pt = test::bytes_of("the space key");
  auto a = hpke_seal(r.public_key(), kInfo, "s1|3|u1", pt);
  auto b = hpke_seal(r.public_key(), kInfo, "s1|3|u1", pt);
  ASSERT_TRUE(a && b);
  // The overhead is 48 bytes: 32 for the ephemeral public key and 16 for the tag.
  EXPECT_EQ(a->size(), pt.size() + 48);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 32, b->begin()));  // fresh ephemeral keys
  for (const auto& box : {*a, *b}) {
    auto opened = hpke_open(r.secret(), box, kInfo, "s1|3|u1");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->str(), "the space key");
  }
}

TEST(Hpke, EmptyPlaintextIs48Bytes) {
  Recipient r;
  auto box = hpke_seal(r.public_key(), kInfo, "", {});
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size(), 48u);
  auto opened = hpke_open(r.secret(), *box, kInfo, "");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Hpke, OpenFailures) {
  Recipient r;
  auto other = derive_box_keypair(test::bytes_of("another recipient's input key mat"));
  auto box = *hpke_seal(r.public_key(), kInfo, "aad", test::bytes_of("secret"));
  // Flips the lowest bit of one byte in a copy. For the six-byte plaintext the box has 54 bytes:
  // index 0 lies in the ephemeral key, 33 in the ciphertext and 53 in the tag.
  auto altered = [&](std::size_t i) {
    Bytes b = box;
    b[i] ^= 1;
    return b;
  };
  // One byte less than an empty plaintext needs, so the length check refuses it before any
  // decryption.
  Bytes short_box(box.begin(), box.begin() + 47);
  Bytes zero_enc = box;
  // Decapsulation refuses this point, but the caller sees the same message as for a failed tag.
  std::fill(zero_enc.begin(), zero_enc.begin() + 32, 0);
  struct Case {
    const char* name;
    Bytes box;
    // A view, not a copy: r and other must live as long as the table does.
    ByteView secret;
    std::string_view info;
    std::string_view aad;
    const char* error;
  } cases[] = {
      {"47 bytes", short_box, r.secret(), kInfo, "aad", "sealed box too short"},
      {"altered enc", altered(0), r.secret(), kInfo, "aad", "sealed box does not open"},
      {"altered ciphertext", altered(33), r.secret(), kInfo, "aad", "sealed box does not open"},
      {"altered tag", altered(box.size() - 1), r.secret(), kInfo, "aad",
       "sealed box does not open"},
      {"other info", box, r.secret(), "plumwick/v2/doc-key", "aad", "sealed box does not open"},
      {"other aad", box, r.secret(), kInfo, "aae", "sealed box does not open"},
      {"other secret", box, other.secret.bytes(), kInfo, "aad", "sealed box does not open"},
      {"small-order enc", zero_enc, r.secret(), kInfo, "aad", "sealed box does not open"},
  };
  for (const auto& c : cases) {
    auto opened = hpke_open(c.secret, c.box, c.info, c.aad);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), (CryptoError{CryptoErrorKind::Auth, c.error})) << c.name;
  }
  // A 48-byte box with one altered byte.
  auto empty = *hpke_seal(r.public_key(), kInfo, "", {});
  // With no ciphertext, bytes 32 to 47 are the tag, so this change falls inside it.
  empty[40] ^= 0x80;
  EXPECT_EQ(hpke_open(r.secret(), empty, kInfo, "").error().message, "sealed box does not open");
}

TEST(Hpke, SealRefusesBadKeysBeforeDrawingRandomness) {
  int draws = 0;
  // Replaces the random source while this object is in scope. Counting the calls shows whether
  // sealing got as far as asking for an ephemeral key.
  ScopedRandomSource counting([&](std::span<std::uint8_t> out) {
    ++draws;
    std::fill(out.begin(), out.end(), 7);
  });
  Bytes short_key(31, 9);
  auto box = hpke_seal(short_key, kInfo, "", {});
  ASSERT_FALSE(box);
  EXPECT_EQ(box.error(), (CryptoError{CryptoErrorKind::Auth, "bad X25519 public key"}));
  // Read before the second seal below, which passes the size check and may draw.
  EXPECT_EQ(draws, 0);
  // A key of small order passes the size check and fails encapsulation.
  Bytes zero_key(32, 0);
  auto refused = hpke_seal(zero_key, kInfo, "", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("HPKE seal: ")) << refused.error();
}

// The production suite (AES-256-GCM, aead id 2) with the published ephemeral
// input: pins the suite id and the 32-byte key of the schedule.
TEST(Hpke, Aes256SuiteGolden) {
  auto v = test::read_vectors("hpke_x25519_sha256_aes128gcm_base.txt");
  Recipient r;
  // The fixed ephemeral input makes the whole box repeatable, so it can be compared byte for byte.
  auto box = hpke_seal_with_ephemeral_for_tests(from_hex(v.at("ikmE")), r.public_key(),
                                                "plumwick/v2/doc-key", "d1|2|u1",
                                                test::bytes_of("0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(box);
  // The ephemeral public key depends on the input alone, not on recipient or AEAD, so the
  // published value still applies here.
  EXPECT_EQ(to_hex(ByteView(*box).first(32)), v.at("enc"));
  // 80 bytes: the 32 checked above, 32 of ciphertext and the 16-byte tag. A change in suite id,
  // key length or labels would show in the last 48.
  EXPECT_EQ(to_hex(*box), "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431"
                          "22c265fb615b9b90443cf20403e19775644f173a9564e3e9504afd2a9f1d0ae8"
                          "0f7a32f100f7befb928534a072f4550e");
  auto opened = hpke_open(r.secret(), *box, "plumwick/v2/doc-key", "d1|2|u1");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->str(), "0123456789abcdef0123456789abcdef");
}

}  // namespace hpke_test
}  // namespace plumwick::crypto
