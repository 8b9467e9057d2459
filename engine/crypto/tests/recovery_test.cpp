/*
 * Checks Argon2id against a published vector, then the sealing, opening and checking of recovery
 * blobs. The phrase's 19 bytes and a salt go through Argon2id to give a key, and that key wraps
 * the account secret with AES-GCM, with the user id in the associated data. The blob carries the
 * salt, nonce and cost parameters, so opening needs only the phrase and the id. The fixture's
 * tests share one phrase and one cheap blob, and copy the blob before altering it.
 */
#include "engine/crypto/recovery.h"

#include <gtest/gtest.h>

#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto {
namespace recovery_test {

using test::hex;

// RFC 9106 section 5.3 (Argon2id, with secret and associated data).
TEST(Argon2id, Rfc9106Vector) {
  // The costs are memory in KiB, passes and lanes, in that order. 32 KiB is far below the 8192 a
  // recovery blob must have, so argon2id itself does not apply the blob's limits.
  auto tag = argon2id(Bytes(32, 0x01), Bytes(16, 0x02), {32, 3, 4}, Bytes(8, 0x03), Bytes(12, 0x04));
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(hex(tag->bytes()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, LibraryErrorsAreInvalid) {
  // Argon2 requires a salt of at least eight bytes; the other arguments are valid, so the salt
  // alone causes the error.
  auto short_salt = argon2id(Bytes(19, 1), Bytes(4, 2), {8192, 1, 1});
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error(), (CryptoError{CryptoErrorKind::Invalid, "Salt is too short"}));
}

const std::string kUser = "0f3c2a1e-5b6d-4c7e-8f90-a1b2c3d4e5f6";

// Gives the same secret on each call, which the fixture relies on: the phrase and the hand-made
// blobs are built from separate calls and must match.
pairing::PhraseSecret phrase_secret() {
  Bytes b(19);
  for (int i = 0; i < 19; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return pairing::PhraseSecret(b);
}

Key32 ars() { return Key32(Bytes(32, 0x5a)); }

// The suite works on a blob with the smallest accepted Argon2 parameters,
// so that each opening is quick; the first test seals a real one.
class RecoveryBlobs : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the key derivation behind the shared blob is paid for once
  // and not per test.
  static void SetUpTestSuite() {
    phrase_ = new std::string(pairing::encode_recovery_phrase(phrase_secret()));
    blob_ = new RecoveryBlob(blob_with(8192, 1, 1));
  }
  static void TearDownTestSuite() {
    delete blob_;
    delete phrase_;
  }
  // A blob of other Argon2 parameters, made by hand the way recovery_seal does.
  static RecoveryBlob blob_with(std::int64_t memory, std::int64_t iterations,
                                std::int64_t parallelism) {
    Bytes salt = random_bytes(16), nonce = random_bytes(12);
    // The result is dereferenced without a check, so callers must pass costs that Argon2 accepts.
    Key32 key = *argon2id(phrase_secret().bytes(), salt,
                          {static_cast<std::uint32_t>(memory), static_cast<std::uint32_t>(iterations),
                           static_cast<std::uint32_t>(parallelism)});
    // The associated data must equal, byte for byte, what recovery_open builds for a version 2
    // blob; otherwise openings that should succeed would end in "authentication failed".
    Bytes wrapped = aead_seal_with_nonce(key.bytes(), nonce,
                                         as_bytes("plumwick/recovery/v2|" + kUser), ars().bytes());
    return RecoveryBlob{2, b64_std(salt), memory, iterations, parallelism, b64_std(nonce),
                        b64_std(wrapped)};
  }
  static std::string* phrase_;
  static RecoveryBlob* blob_;
};
std::string* RecoveryBlobs::phrase_ = nullptr;
RecoveryBlob* RecoveryBlobs::blob_ = nullptr;

TEST_F(RecoveryBlobs, SealedFormAndOpening) {
  auto sealed = recovery_seal(ars().bytes(), *phrase_, kUser);
  ASSERT_TRUE(sealed) << sealed.error();
  const RecoveryBlob& b = *sealed;
  EXPECT_EQ(b.version, 2);
  // 65536 KiB is 64 MiB, the real cost.
  EXPECT_EQ(b.memory_kib, 65536);
  EXPECT_EQ(b.iterations, 3);
  EXPECT_EQ(b.parallelism, 1);
  // Padded base64 turns each three bytes into four characters: a 16-byte salt gives 24, a 12-byte
  // nonce 16, and the 32-byte secret with its 16-byte tag 64.
  EXPECT_EQ(b.salt.size(), 24u);
  EXPECT_EQ(b.nonce.size(), 16u);
  EXPECT_EQ(b.wrapped_key.size(), 64u);

  auto opened = recovery_open(b, *phrase_, kUser, std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, SecretBytes(ars().bytes()));
  // The phrase as people type it.
  std::string typed = *phrase_;
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  // Uses the cheap shared blob, since only the reading of the phrase is in question here.
  EXPECT_TRUE(recovery_check(*blob_, typed, kUser, std::nullopt, ars().bytes()));
  EXPECT_EQ(recovery_seal(ars().bytes(), "no phrase", kUser).error().message,
            "invalid recovery phrase");
}

TEST_F(RecoveryBlobs, WrongInputsFail) {
  const RecoveryBlob& b = *blob_;
  const auto auth = CryptoError{CryptoErrorKind::Auth, "authentication failed"};
  // The derived key is right here and only the associated data differs. A wrong phrase gives the
  // very same error, so a caller can't tell the two apart.
  EXPECT_EQ(recovery_open(b, *phrase_, "another-user", std::nullopt).error(), auth);
  std::string other = pairing::encode_recovery_phrase(pairing::PhraseSecret(Bytes(19, 9)));
  EXPECT_EQ(recovery_open(b, other, kUser, std::nullopt).error(), auth);
  RecoveryBlob altered = b;
  // A and B are both base64 characters, so the text still decodes and the refusal has to come from
  // the GCM tag.
  altered.wrapped_key[3] = altered.wrapped_key[3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(recovery_open(altered, *phrase_, kUser, std::nullopt));
  RecoveryBlob bad_nonce = b;
  bad_nonce.nonce = "%%%";
  EXPECT_EQ(recovery_open(bad_nonce, *phrase_, kUser, std::nullopt).error(),
            (CryptoError{CryptoErrorKind::Auth, "bad encoding"}));
  EXPECT_EQ(recovery_open(b, "not a phrase", kUser, std::nullopt).error(),
            (CryptoError{CryptoErrorKind::Invalid, "invalid recovery phrase"}));

  // Checking never fails with an error: another secret, another phrase, a
  // malformed blob all give false.
  EXPECT_FALSE(recovery_check(b, *phrase_, kUser, std::nullopt, Bytes(32, 1)));
  EXPECT_FALSE(recovery_check(b, other, kUser, std::nullopt, ars().bytes()));
  EXPECT_FALSE(recovery_check(bad_nonce, *phrase_, kUser, std::nullopt, ars().bytes()));
}

TEST_F(RecoveryBlobs, ParametersAndVersionsCheckedFirst) {
  const auto unreasonable = CryptoError{CryptoErrorKind::Invalid, "unreasonable Argon2 parameters"};
  // Each row breaks one limit by a single step and keeps the other two values in range, for
  // instance 8191 where 8192 is the least memory accepted.
  struct Case {
    std::int64_t memory, iterations, parallelism;
  } out_of_range[] = {{8191, 3, 1}, {1048577, 3, 1}, {65536, 0, 1},
                      {65536, 21, 1}, {65536, 3, 0},  {65536, 3, 9}};
  for (const auto& c : out_of_range) {
    RecoveryBlob b = *blob_;
    b.memory_kib = c.memory;
    b.iterations = c.iterations;
    b.parallelism = c.parallelism;
    b.version = 7;  // the ranges come before everything else
    // The version and the empty phrase are wrong too, so this error shows that the ranges are
    // judged first.
    EXPECT_EQ(recovery_open(b, "", kUser, std::nullopt).error(), unreasonable)
        << c.memory << " " << c.iterations << " " << c.parallelism;
  }

  RecoveryBlob v1 = *blob_;
  v1.version = 1;
  EXPECT_EQ(recovery_open(v1, *phrase_, kUser, std::nullopt).error(),
            (CryptoError{CryptoErrorKind::Invalid, "a v1 recovery blob needs the vault id"}));
  EXPECT_EQ(err_v1_needs_vault_id().display(), "invalid: a v1 recovery blob needs the vault id");
  // A version-1 blob's associated data names the vault, not the user.
  EXPECT_EQ(recovery_open(v1, *phrase_, kUser, "vault-1").error().message, "authentication failed");
  RecoveryBlob v3 = *blob_;
  v3.version = 3;
  EXPECT_EQ(recovery_open(v3, *phrase_, kUser, std::nullopt).error(),
            (CryptoError{CryptoErrorKind::Invalid, "unsupported recovery blob version 3"}));
  RecoveryBlob short_salt = *blob_;
  // Four bytes are valid base64 and the costs are in range, so the error comes from Argon2 and
  // passes through recovery_open unchanged.
  short_salt.salt = b64_std(Bytes(4, 1));
  EXPECT_EQ(recovery_open(short_salt, *phrase_, kUser, std::nullopt).error(),
            (CryptoError{CryptoErrorKind::Invalid, "Salt is too short"}));
}

TEST_F(RecoveryBlobs, RangeBoundsAreAccepted) {
  // Memory stays at its minimum, so even 20 passes or 8 lanes remain quick.
  for (RecoveryBlob b : {blob_with(8192, 1, 1), blob_with(8192, 20, 1), blob_with(8192, 1, 8)}) {
    auto opened = recovery_open(b, *phrase_, kUser, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, SecretBytes(ars().bytes()));
  }
}

}  // namespace recovery_test
}  // namespace plumwick::crypto
