/*
 * Checks how a document key is turned into its working keys and how it is wrapped, either under a
 * space's key or for one person's box key. Each wrapped form is opened once as it should be and
 * then with one part of its binding changed, such as document, version, space or recipient, which
 * has to fail. Further cases wrap a payload of the wrong size correctly, to show that the size is
 * checked after decryption as well.
 */
#include <gtest/gtest.h>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace doc_keys_test {

using test::fixed_key;
using test::space_keys;
using test::user_named;

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }
CryptoError invalid(std::string m) { return {CryptoErrorKind::Invalid, std::move(m)}; }

TEST(DocKeys, DerivationDependsOnTheKeyAlone) {
  auto a = *derive_doc_keys("doc-a", 1, fixed_key(9));
  auto b = *derive_doc_keys("doc-b", 2, fixed_key(9));
  EXPECT_EQ(a.change_key(), b.change_key());
  EXPECT_EQ(a.presence_key(), b.presence_key());
  // The two keys come from one input and differ only by label, so a key for changes cannot stand
  // in for the presence key.
  EXPECT_FALSE(a.change_key() == a.presence_key());
  EXPECT_EQ(a.change_key(), hkdf_key(fixed_key(9), "plumwick/v2/doc/change"));
  EXPECT_EQ(a.presence_key(), hkdf_key(fixed_key(9), "plumwick/v2/doc/presence"));
  EXPECT_EQ(a.doc_id(), "doc-a");
  EXPECT_EQ(a.kv(), 1);
  EXPECT_EQ(derive_doc_keys("d", 1, Bytes(16, 0)).error(), invalid("DK must be 256 bits"));
}

TEST(DocKeys, SpaceFormRoundTripAndBinding) {
  auto space = space_keys("space-1", 4, 2);
  auto record = seal_doc_key(space, "doc-a", 3, fixed_key(5));
  EXPECT_EQ(record.v, 3);
  EXPECT_EQ(record.epoch, 4);
  // The wrapped bytes are a 12-byte nonce, the 32-byte key and a 16-byte tag, 60 in all. Sixty
  // divides by three, so base64 gives 80 characters and no padding.
  EXPECT_EQ(record.wrapped.size(), 80u);
  EXPECT_EQ(record.wrapped.find('='), std::string::npos);
  auto dk = open_doc_key(space, "doc-a", record);
  ASSERT_TRUE(dk) << dk.error();
  EXPECT_EQ(*dk, Key32(fixed_key(5)));

  KeyRecord other_v = record;
  other_v.v = 4;
  EXPECT_EQ(open_doc_key(space, "doc-b", record).error(), auth("authentication failed"));
  EXPECT_EQ(open_doc_key(space, "doc-a", other_v).error(), auth("authentication failed"));
  // The same key under another space id or epoch number does not open it.
  auto renamed = space_keys("space-2", 4, 2);
  EXPECT_EQ(open_doc_key(renamed, "doc-a", record).error(), auth("authentication failed"));
  // A record of epoch 4 with the keys of epoch 5: refused before decrypting.
  auto newer = space_keys("space-1", 5, 2);
  EXPECT_EQ(open_doc_key(newer, "doc-a", record).error(), invalid("record is from epoch 4"));
}

TEST(DocKeys, SpaceFormFaults) {
  auto space = space_keys("space-1", 4, 2);
  // Document, version, space and epoch must match what open_doc_key builds for the record below.
  // Otherwise the 28-byte case would fail authentication and never reach the size check.
  auto aad = label_text("plumwick/v2/doc-key", {"doc-a", "3", "space-1", "4"});
  struct Case {
    const char* name;
    std::string wrapped;
    // A nonce and a tag alone make 28 bytes. Thus 27 is refused by length, while a genuine 28
    // decrypts to an empty key and is refused by size.
    CryptoError error;
  } cases[] = {
      {"not base64", "abc", auth("bad encoding")},
      {"27 bytes", b64_std(Bytes(27, 1)), auth("sealed data too short")},
      {"28 bytes, genuine", b64_std(seal_random_nonce(space.wrap_key().bytes(), as_bytes(aad), {})),
       auth("bad doc key size")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_doc_key(space, "doc-a", KeyRecord{3, 4, c.wrapped, std::nullopt, std::nullopt}).error(), c.error) << c.name;
}

TEST(DocKeys, PersonForm) {
  auto carol = user_named("carol");
  auto dave = user_named("dave");
  auto wrapped = wrap_doc_key_for("doc-a", 2, fixed_key(6), "carol", carol.box.public_key);
  ASSERT_TRUE(wrapped);
  // A 32-byte ephemeral key, the 32-byte document key and a 16-byte tag make 80 bytes. That is 26
  // groups of three and two bytes over: 27 groups of four characters, 108 in all, with a single
  // '=' at the end.
  EXPECT_EQ(wrapped->size(), 108u);
  EXPECT_EQ(wrapped->back(), '=');
  EXPECT_NE((*wrapped)[106], '=');

  auto keys = unwrap_doc_key_for(carol, "doc-a", 2, *wrapped);
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->dk(), Key32(fixed_key(6)));
  EXPECT_EQ(keys->kv(), 2);

  // The AAD names the recipient, the document and the version.
  EXPECT_EQ(unwrap_doc_key_for(dave, "doc-a", 2, *wrapped).error(),
            auth("sealed box does not open"));
  EXPECT_EQ(unwrap_doc_key_for(carol, "doc-b", 2, *wrapped).error(),
            auth("sealed box does not open"));
  EXPECT_EQ(unwrap_doc_key_for(carol, "doc-a", 3, *wrapped).error(),
            auth("sealed box does not open"));
  // Sealed for carol's box key but under dave's name: dave's secret cannot
  // open it, and carol reading it as herself fails on the AAD.
  auto misaddressed = wrap_doc_key_for("doc-a", 2, fixed_key(6), "dave", carol.box.public_key);
  EXPECT_EQ(unwrap_doc_key_for(carol, "doc-a", 2, *misaddressed).error(),
            auth("sealed box does not open"));
  EXPECT_EQ(unwrap_doc_key_for(carol, "doc-a", 2, "!").error(), auth("bad encoding"));

  // Info and associated data are those of a real wrap, so the box opens. Only the 8-byte payload
  // is wrong.
  auto box = hpke_seal(carol.box.public_key, "plumwick/v2/doc-key", "doc-a|2|carol", Bytes(8, 0));
  EXPECT_EQ(unwrap_doc_key_for(carol, "doc-a", 2, b64_std(*box)).error(),
            auth("bad doc key size"));
}

}  // namespace doc_keys_test
}  // namespace plumwick::crypto
