#include "engine/crypto/sign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto {
namespace sign_test {

using test::hex;
using test::unhex;

std::string b64(const Bytes& b) { return b64_std(b); }

struct Rfc8032Case {
  std::string secret, public_key, message, signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : kRfc8032) {
    auto key = user_sign_keypair(unhex(c.secret));
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key->public_key()), c.public_key);
    EXPECT_EQ(hex(key->seed().bytes()), c.secret);
    Bytes msg = unhex(c.message);
    EXPECT_EQ(hex(sign_detached(*key, msg)), c.signature);
    EXPECT_TRUE(verify_signature(b64(unhex(c.public_key)), msg, b64(unhex(c.signature))));
  }
}

TEST(Ed25519, SeedLength) {
  auto k = user_sign_keypair(Bytes(31, 1));
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), (CryptoError{CryptoErrorKind::Invalid, "Ed25519 seed must be 32 bytes"}));
  EXPECT_NE(new_sign_keypair().public_key(), new_sign_keypair().public_key());
}

TEST(Ed25519, MalformedInputsVerifyFalse) {
  const auto& c = kRfc8032[1];
  const Bytes msg = unhex(c.message);
  const std::string pk = b64(unhex(c.public_key));
  const Bytes sig = unhex(c.signature);
  ASSERT_TRUE(verify_signature(pk, msg, b64(sig)));
  // Surrounding white space is ignored like everywhere else.
  EXPECT_TRUE(verify_signature(" " + pk + "\n", msg, b64(sig)));

  std::string url_sig = b64_url(sig);
  std::string unpadded = b64(sig);
  unpadded.resize(unpadded.size() - 2);
  EXPECT_FALSE(verify_signature(pk, msg, url_sig));
  EXPECT_FALSE(verify_signature(pk, msg, unpadded));
  EXPECT_FALSE(verify_signature(pk, msg, b64(Bytes(sig.begin(), sig.end() - 1))));
  Bytes longer = sig;
  longer.push_back(0);
  EXPECT_FALSE(verify_signature(pk, msg, b64(longer)));
  EXPECT_FALSE(verify_signature(pk, unhex("73"), b64(sig)));  // one character differs
  EXPECT_FALSE(verify_signature(b64(Bytes(31, 1)), msg, b64(sig)));
  EXPECT_FALSE(verify_signature("not base64!", msg, b64(sig)));
}

// Edge cases that pin the verification rule: S canonical and the encoding of
// the recomputed R equal to R's bytes, keys of small order accepted.
TEST(Ed25519, VerificationRuleEdgeCases) {
  const auto& c = kRfc8032[0];
  const std::string pk = b64(unhex(c.public_key));
  // S + L instead of S: the same point arithmetic, but S is not canonical.
  Bytes sig = unhex(c.signature);
  Bytes s_plus_l = unhex("4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b");
  std::copy(s_plus_l.begin(), s_plus_l.end(), sig.begin() + 32);
  EXPECT_FALSE(verify_signature(pk, Bytes{}, b64(sig)));

  // 32 bytes that are no curve point (y = 2 has no x).
  Bytes not_a_point(32, 0);
  not_a_point[0] = 2;
  EXPECT_FALSE(verify_signature(b64(not_a_point), Bytes{}, b64(unhex(c.signature))));

  // The neutral point as key (small order) with R = neutral and S = 0: the
  // recomputed R is the neutral point, so it verifies for any message.
  Bytes identity(32, 0);
  identity[0] = 1;
  Bytes trivial_sig(64, 0);
  trivial_sig[0] = 1;
  EXPECT_TRUE(verify_signature(b64(identity), unhex("deadbeef"), b64(trivial_sig)));
  // The same R written non-canonically (y = p + 1) does not match the
  // recomputed encoding.
  Bytes noncanonical_r = trivial_sig;
  noncanonical_r[0] = 0xee;
  for (int i = 1; i < 31; ++i) noncanonical_r[i] = 0xff;
  noncanonical_r[31] = 0x7f;
  EXPECT_FALSE(verify_signature(b64(identity), unhex("deadbeef"), b64(noncanonical_r)));
}

// OpenSSL's own answer, the rule the verification keeps.
bool openssl_answer(const Bytes& pk, const Bytes& message, const Bytes& sig) {
  static const std::uint8_t kEmpty[1] = {0};
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message.empty() ? kEmpty : message.data(),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Every key and R among the points of small order, their other encodings,
// points off the curve and real ones, with S of 0, 1, L - 1, L and real
// ones, over the messages signed: the verification answers as OpenSSL does,
// also where libsodium alone refuses.
TEST(Ed25519, VerifiesExactlyAsOpenSslDoes) {
  std::vector<Bytes> points = {
      unhex("0000000000000000000000000000000000000000000000000000000000000000"),
      unhex("0000000000000000000000000000000000000000000000000000000000000080"),
      unhex("0100000000000000000000000000000000000000000000000000000000000000"),
      unhex("0100000000000000000000000000000000000000000000000000000000000080"),
      unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
      unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
      unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
      unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
      unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p: y = 0
      unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 1: y = 1
      unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      unhex("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 2
      unhex("0200000000000000000000000000000000000000000000000000000000000000"),  // off the curve
  };
  std::vector<Bytes> scalars = {
      Bytes(32, 0), unhex("0100000000000000000000000000000000000000000000000000000000000000"),
      unhex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),  // L - 1
      unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),  // L
  };
  const std::vector<Bytes> messages = {Bytes{}, unhex("deadbeef")};
  std::vector<Bytes> sigs;
  for (const auto& c : kRfc8032) {
    const Bytes sig = unhex(c.signature);
    points.push_back(unhex(c.public_key));
    points.emplace_back(sig.begin(), sig.begin() + 32);
    sigs.push_back(sig);
  }
  int accepted = 0, accepted_where_sodium_refuses = 0;
  auto check = [&](const Bytes& key, const Bytes& message, const Bytes& sig) {
    const bool expected = openssl_answer(key, message, sig);
    EXPECT_EQ(verify_signature(b64(key), message, b64(sig)), expected)
        << "key " << hex(key) << " sig " << hex(sig) << " message " << hex(message);
    accepted += expected;
    accepted_where_sodium_refuses +=
        expected && crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) != 0;
  };
  for (const Bytes& key : points)
    for (const Bytes& r : points)
      for (const Bytes& s : scalars)
        for (const Bytes& message : messages) {
          Bytes sig = r;
          sig.insert(sig.end(), s.begin(), s.end());
          check(key, message, sig);
        }
  // The real signatures under every key and over their own messages.
  for (const Bytes& key : points)
    for (std::size_t i = 0; i < sigs.size(); ++i) check(key, unhex(kRfc8032[i].message), sigs[i]);
  EXPECT_GE(accepted - accepted_where_sodium_refuses, 3);  // the vectors at least
  EXPECT_GT(accepted_where_sodium_refuses, 0);
}

TEST(SignedTexts, DigestAndUsernameClaim) {
  EXPECT_EQ(signed_digest_label("change|d|1", {}),
            "plumwick/v2/sig|change|d|1|47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(username_claim_text("ana", "u-1", -5), "plumwick/v2/username|ana|u-1|-5");
}

}  // namespace sign_test
}  // namespace plumwick::crypto
