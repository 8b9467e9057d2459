/*
 * Seals member profiles, presence and space metadata, then opens them with the same keys or with
 * one input changed. A wrong id, epoch, version or key must come back as an error, never as other
 * text. The profile tests go through the JSON writer and reader first, since opening a profile
 * ends in that reader. Some tests rebuild the label and the seal by hand, which pins the stored
 * format itself and not just the round trip.
 */
#include <gtest/gtest.h>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace sealed_texts_test {

using test::fixed_key;
using test::space_keys;

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }

TEST(SealedTexts, ProfileJsonHasOnlyTheSetMembersInOrder) {
  EXPECT_EQ(member_profile_json({"Ana", std::nullopt, std::nullopt}), R"({"name":"Ana"})");
  EXPECT_EQ(member_profile_json({"Ana \"A\"", "#ff0000", "att-1"}),
            R"({"name":"Ana \"A\"","color":"#ff0000","avatarAtt":"att-1"})");
}

// An object and an array by position are both read: ["Ana","blue"] gives the name Ana and the
// color blue with no avatar, while a fourth element is refused. A null member counts as unset and
// an unknown one is skipped, but a repeated name is an error, so two readers cannot disagree on
// which one counts.
TEST(SealedTexts, ProfileRecordReading) {
  struct Case {
    const char* text;
    // nullopt marks a text the reader must refuse.
    std::optional<MemberProfile> expected;
  } cases[] = {
      {R"({"name":"Ana","color":"red","avatarAtt":"a"})", MemberProfile{"Ana", "red", "a"}},
      {R"({"avatarAtt":null,"extra":[1,2],"name":"Ana"})", MemberProfile{"Ana", {}, {}}},
      {R"(["Ana","blue"])", MemberProfile{"Ana", "blue", {}}},
      {R"(  {"name":"Ana"}  )", MemberProfile{"Ana", {}, {}}},
      {R"({"name":"Ana","name":"Eve"})", std::nullopt},
      {R"({"color":"red"})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"(["Ana","blue","a","more"])", std::nullopt},
      {R"("Ana")", std::nullopt},
      {R"({"name":"Ana"} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_member_profile(c.text);
    if (c.expected) {
      ASSERT_TRUE(p) << c.text << ": " << p.error().message;
      EXPECT_EQ(*p, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(p) << c.text;
    }
  }
  // 22 is the length of the expected text, so whatever the message says after it is left open.
  EXPECT_EQ(parse_member_profile(R"({"name":"a","name":"b"})").error().message.substr(0, 22),
            "duplicate field `name`");
}

TEST(SealedTexts, ProfileIsBoundToSpaceMemberAndEpoch) {
  auto keys = space_keys("space-1", 3, 1);
  MemberProfile profile{"Ana", "green", std::nullopt};
  auto text = seal_profile(keys, "user-a", profile);
  auto opened = open_profile(keys, "user-a", text);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, profile);

  EXPECT_EQ(open_profile(keys, "user-b", text).error(), auth("authentication failed"));
  // The last argument stays 1, so the derived keys are the same as before. Only the space id here,
  // and the epoch in the next check, differ in the associated data, and that alone must make the
  // tag fail.
  EXPECT_EQ(open_profile(space_keys("space-2", 3, 1), "user-a", text).error(),
            auth("authentication failed"));
  EXPECT_EQ(open_profile(space_keys("space-1", 4, 1), "user-a", text).error(),
            auth("authentication failed"));
  // Sealing adds 28 bytes to the plaintext, so 27 cannot hold even an empty one and are refused
  // before any decryption.
  EXPECT_EQ(open_profile(keys, "user-a", b64_std(Bytes(27, 0))).error(),
            auth("sealed data too short"));
  // 28 bytes pass the length check and reach the tag.
  EXPECT_EQ(open_profile(keys, "user-a", b64_std(Bytes(28, 0))).error(),
            auth("authentication failed"));
  EXPECT_EQ(open_profile(keys, "user-a", "not base64!").error(), auth("bad encoding"));

  // A genuine seal of text that is not a profile.
  auto aad = label_text("plumwick/v2/profile", {"space-1", "user-a", "3"});
  // Key and label match those of a real profile for user-a at epoch 3, so the tag passes and the
  // failure can only come from the JSON reader.
  auto junk = b64_std(seal_random_nonce(keys.meta_key().bytes(), as_bytes(aad),
                                        as_bytes(std::string_view(R"({"color":"red"})"))));
  auto bad = open_profile(keys, "user-a", junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, CryptoErrorKind::Auth);
  // The reader's message is passed on under kind Auth, so it still names the missing member.
  EXPECT_NE(bad.error().message.find("name"), std::string::npos);
}

TEST(SealedTexts, Presence) {
  auto v3 = *derive_doc_keys("doc-1", 3, fixed_key(4));
  auto v4 = *derive_doc_keys("doc-1", 4, fixed_key(5));
  std::string json = R"({"cursor":12,"typing":true,"name":"Zoë"})";
  auto text = seal_presence(v3, as_bytes(json));
  auto opened = open_presence(v3, text);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, json);
  // Both key and version differ here; the next check keeps the key and so isolates the version.
  EXPECT_FALSE(open_presence(v4, text));
  // Same key, other version: the AAD differs.
  auto v4_same_key = *derive_doc_keys("doc-1", 4, fixed_key(4));
  EXPECT_EQ(open_presence(v4_same_key, text).error(), auth("authentication failed"));

  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. Sealing takes the
  // bytes as they are; the opening side checks them once the tag has passed.
  Bytes not_utf8 = {'a', 0xc3, 0x28};
  EXPECT_EQ(open_presence(v3, seal_presence(v3, not_utf8)).error(), auth("utf8"));
  EXPECT_EQ(open_presence(v3, b64_std(Bytes(20, 0))).error(), auth("sealed data too short"));
}

TEST(SealedTexts, SpaceMetadataCarriesItsEpoch) {
  auto keys = space_keys("space-1", 12, 8);
  std::string meta = R"({"name":"Team","icon":"x"})";
  auto text = seal_space_meta(keys, as_bytes(meta));
  ASSERT_TRUE(text.starts_with("12:"));
  // "12:" is three characters long; what follows is plain base64 of the sealed bytes.
  auto sealed = decode_b64_std(text.substr(3));
  ASSERT_TRUE(sealed);
  // The epoch is part of the label as well as the prefix, so a text moved to another epoch's
  // prefix does not match its own tag.
  auto aad = label_text("plumwick/v2/space-meta", {"space-1", "12"});
  auto plain = open_sealed(keys.meta_key().bytes(), *sealed, as_bytes(aad));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->str(), meta);
  // Epochs are signed: the minus sign is kept in the prefix, and empty metadata can be sealed.
  auto negative = seal_space_meta(space_keys("s", -2, 8), {});
  EXPECT_TRUE(negative.starts_with("-2:"));
}

}  // namespace sealed_texts_test
}  // namespace plumwick::crypto
