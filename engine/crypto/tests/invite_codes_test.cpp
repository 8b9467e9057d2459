/*
 * Checks invitation codes from typed text to sealed secret. Typed text is normalised to eight
 * symbols, or refused; random bytes are turned into such codes; and a code yields a lookup id and
 * a wrap key that seal an invitation id with its 32-byte secret. The sealing test builds on
 * normalisation, since two spellings of one code must give equal keys, and then feeds damaged or
 * malformed input to the opener and compares the exact error where one is fixed.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/crypto/invite_codes.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace invite_codes_test {

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }

TEST(InviteCodes, Normalisation) {
  // Seven and nine symbols are both refused, so nothing is padded or cut. The last non-empty case
  // follows seven good symbols with a two-byte UTF-8 letter, which is refused and not dropped as
  // the dashes are.
  struct Case {
    const char* typed;
    std::optional<std::string> code;
  } cases[] = {
      {"AB2CDE3F", "AB2CDE3F"},
      {"ab2c-de3f", "AB2CDE3F"},
      {"  AB2C DE3F\n", "AB2CDE3F"},
      {"ab2c\u2013de3f", "AB2CDE3F"},
      {"ab2c\u2014de3f", "AB2CDE3F"},
      {"AB2CDE3", std::nullopt},
      {"AB2CDE3FG", std::nullopt},
      {"AB2CDE3I", std::nullopt},
      {"AB2CDE30", std::nullopt},
      {"AB2CDE3O", std::nullopt},
      {"AB2CDE3\xc3\x89", std::nullopt},  // É
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(human_code::normalize(c.typed), c.code) << c.typed;
}

TEST(InviteCodes, DrawingIsUniformOverTheAlphabet) {
  // Bytes 248 to 255 never select a symbol.
  std::uint8_t next = 248;
  {
    // The counter wraps from 255 to 0 after the eight rejected bytes, so bytes 0 to 7 pick the
    // first eight symbols in order. The block ends the override before the next source is
    // installed.
    ScopedRandomSource source([&](std::span<std::uint8_t> out) {
      for (auto& b : out) b = next++;
    });
    EXPECT_EQ(directory::new_invite_code(), "23456789");
  }
  // A full cycle of byte values gives every symbol exactly eight times.
  next = 0;
  std::map<char, int> counts;
  {
    ScopedRandomSource source([&](std::span<std::uint8_t> out) {
      for (auto& b : out) b = next++;
    });
    // 31 codes of 8 symbols make 248 draws, exactly the bytes 0 to 247. With 31 symbols, each byte
    // residue then occurs 248 / 31 = 8 times.
    for (int i = 0; i < 31; ++i)
      for (char c : directory::new_invite_code()) ++counts[c];
  }
  ASSERT_EQ(counts.size(), 31u);
  for (auto [c, n] : counts) EXPECT_EQ(n, 8) << c;
  // Real draws normalise to themselves.
  for (int i = 0; i < 20; ++i) {
    auto code = directory::new_invite_code();
    EXPECT_EQ(human_code::normalize(code), code);
  }
}

TEST(InviteCodes, KeysSealAndOpen) {
  auto keys = directory::invite_code_keys("ab2c-de3f");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->code, "AB2CDE3F");
  // 32 bytes take 43 characters in unpadded base64url.
  EXPECT_EQ(keys->id.size(), 43u);
  EXPECT_EQ(keys->id.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto same = directory::invite_code_keys(" AB2C DE3F ");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, keys->id);
  EXPECT_EQ(same->wrap, keys->wrap);
  EXPECT_FALSE(directory::invite_code_keys("AB2CDE3"));

  Key32 secret(Bytes(32, 0x5a));
  auto wrapped = directory::seal_invite_code(*keys, "inv-7", secret);
  auto opened = directory::open_invite_code(*keys, "  " + wrapped + "\n");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->first, "inv-7");
  EXPECT_EQ(opened->second.secret, secret);
  EXPECT_EQ(opened->second.public_b64(), team::derive_invite_keys(secret.bytes())->public_b64());

  auto other = directory::invite_code_keys("AB2CDE3G");
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, keys->id);
  EXPECT_EQ(directory::open_invite_code(*other, wrapped).error(), auth("authentication failed"));
  // The right wrap key under another lookup id.
  InviteCodeKeys moved{keys->code, other->id, keys->wrap};
  EXPECT_EQ(directory::open_invite_code(moved, wrapped).error(), auth("authentication failed"));

  // Seals arbitrary plaintext with the real wrap key and the id as associated data. Authentication
  // therefore passes, and the faults below come from reading the contents.
  auto seal_plain = [&](std::string_view plain) {
    return b64_std(seal_random_nonce(keys->wrap.bytes(),
                                     as_bytes(label_text("plumwick/v2/invite-code", {keys->id})),
                                     as_bytes(plain)));
  };
  // The 22 characters of the last case decode to 16 bytes: valid base64, but half the needed
  // length, hence Invalid and not Auth.
  struct Case {
    const char* plain;
    CryptoError error;
  } cases[] = {
      {R"({"i":"inv-1"})", auth("code")},
      {R"({"i":"inv-1","k":5})", auth("code")},
      {R"(["inv-1","k"])", auth("code")},
      {R"({"i":"inv-1","k":"***"})", auth("bad encoding")},
      {R"({"i":"inv-1","k":"AAAAAAAAAAAAAAAAAAAAAA"})",
       {CryptoErrorKind::Invalid, "invite secret must be 256 bits"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(directory::open_invite_code(*keys, seal_plain(c.plain)).error(), c.error) << c.plain;
  auto not_json = directory::open_invite_code(*keys, seal_plain("{\"i\":"));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, CryptoErrorKind::Auth);
  // A 12-byte nonce and a 16-byte tag need 28 bytes, so 27 fail before any decryption.
  EXPECT_EQ(directory::open_invite_code(*keys, b64_std(Bytes(27, 0))).error(),
            auth("sealed data too short"));
  EXPECT_EQ(directory::open_invite_code(*keys, "!!").error(), auth("bad encoding"));
}

}  // namespace invite_codes_test
}  // namespace plumwick::crypto
