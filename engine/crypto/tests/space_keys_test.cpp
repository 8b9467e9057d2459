/*
 * Follows a space key from derivation through its two ways of travel: an envelope sealed to one
 * member's public key, and a chain link that seals the previous epoch's key under the current one.
 * A member who opens the envelope of the newest epoch can walk the links down to older epochs,
 * each opened key set serving to open the next link. The tests change one bound value at a time,
 * and check which faults are caught before decryption and which only after it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace space_keys_test {

using test::space_keys;
using test::user_named;

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }
CryptoError invalid(std::string m) { return {CryptoErrorKind::Invalid, std::move(m)}; }

TEST(SpaceKeys, DerivationDependsOnTheKeyAlone) {
  // Id and epoch differ while the key bytes are the same, so equal results show that neither
  // enters the derivation.
  auto a = space_keys("space-a", 1, 7);
  auto b = space_keys("space-b", 9, 7);
  EXPECT_EQ(a.wrap_key(), b.wrap_key());
  EXPECT_EQ(a.blob_id_key(), b.blob_id_key());
  // Five distinct working keys, none equal to the SK.
  const Key32* keys[] = {&a.sk(), &a.wrap_key(), &a.meta_key(), &a.chain_key(), &a.blob_key(),
                         &a.blob_id_key()};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = i + 1; j < 6; ++j) EXPECT_FALSE(*keys[i] == *keys[j]) << i << j;
  // Pins the HKDF labels. A changed label would give another key from the same SK, and data sealed
  // before would no longer open.
  EXPECT_EQ(a.wrap_key(), hkdf_key(a.sk().bytes(), "plumwick/v2/space/wrap"));
  EXPECT_EQ(a.blob_key(), hkdf_key(a.sk().bytes(), "plumwick/v2/blob/key"));

  // Empty, one byte short and one byte long: the length must be exactly 32.
  for (std::size_t n : {0u, 31u, 33u}) {
    auto bad = team::derive_space_keys("s", 1, Bytes(n, 1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), invalid("SK must be 256 bits"));
  }
}

TEST(SpaceKeys, EnvelopeOpensOnlyForItsSpaceEpochAndMember) {
  auto alice = user_named("alice");
  auto bob = user_named("bob");
  auto keys = space_keys("space-1", 5, 3);
  auto env = wrap_space_key(keys, alice.user_id, alice.box.public_key);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->epoch, 5);
  EXPECT_EQ(env->user_id, "alice");
  // 32 bytes of encapsulated X25519 key, 32 of sealed SK and 16 of tag make 80 bytes, which base64
  // turns into 27 groups of 4 characters.
  EXPECT_EQ(env->wrapped.size(), 108u);

  auto opened = unwrap_space_key(alice, "space-1", *env);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->epoch(), 5);
  EXPECT_EQ(opened->space_id(), "space-1");
  EXPECT_EQ(opened->sk(), keys.sk());
  EXPECT_EQ(opened->meta_key(), keys.meta_key());

  // The epoch travels in the clear beside the sealed key, but it is also bound into the seal, so
  // editing it makes the box fail to open.
  EnvelopeDto edited = *env;
  edited.epoch = 6;
  EXPECT_EQ(unwrap_space_key(alice, "space-1", edited).error(), auth("sealed box does not open"));
  EXPECT_EQ(unwrap_space_key(alice, "space-2", *env).error(), auth("sealed box does not open"));
  EXPECT_EQ(unwrap_space_key(bob, "space-1", *env).error(), auth("sealed box does not open"));
  // "-" belongs to the URL-safe alphabet only; the reader takes standard base64 and refuses it
  // before decrypting.
  EnvelopeDto url_safe = *env;
  url_safe.wrapped[3] = '-';
  EXPECT_EQ(unwrap_space_key(alice, "space-1", url_safe).error(), auth("bad encoding"));

  // An envelope whose sealed plaintext is not a 32-byte key.
  auto box = hpke_seal(alice.box.public_key, "plumwick/v2/space-key", "space-1|5|alice",
                       Bytes(31, 1));
  // The box is genuine and opens, so only the size check on the plaintext can refuse it.
  EnvelopeDto short_key{5, b64_std(*box), "alice"};
  EXPECT_EQ(unwrap_space_key(alice, "space-1", short_key).error(), auth("bad space key size"));

  Bytes short_pub(31, 1);
  EXPECT_EQ(wrap_space_key(keys, "alice", short_pub).error(), auth("bad X25519 public key"));
}

TEST(SpaceKeys, ChainLinksWalkDownTheEpochs) {
  std::vector<SpaceKeys> epochs;
  for (std::int64_t e = 0; e <= 5; ++e)
    epochs.push_back(space_keys("space-1", e, static_cast<std::uint8_t>(40 + e)));
  std::vector<ChainLinkDto> links;
  // The link of epoch e holds the key of e - 1 and is stored at index e - 1, so links[4] belongs
  // to epoch 5.
  for (std::int64_t e = 1; e <= 5; ++e) links.push_back(seal_chain_link(epochs[e], epochs[e - 1]));
  EXPECT_EQ(links[4].epoch, 5);
  // 28 bytes of sealing overhead and a 32-byte key make 60 bytes, or 80 base64 characters.
  EXPECT_EQ(links[4].wrapped_prev.size(), 80u);

  // From epoch 5 down to 2, each step opening the next link.
  SpaceKeys current = epochs[5];
  // Opening links[e] yields epoch e: the first step opens links[4] with the keys of epoch 5 and
  // gets epoch 4, the last opens links[2] and gets epoch 2.
  for (std::int64_t e = 4; e >= 2; --e) {
    auto older = open_chain_link(current, links[static_cast<std::size_t>(e)]);
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(older->epoch(), e);
    EXPECT_EQ(older->sk(), epochs[static_cast<std::size_t>(e)].sk());
    // The next step uses the keys just opened, not the ones from the table, as a member holding
    // only epoch 5 would have to.
    current = *older;
  }

  // The link of epoch 5 with the keys of epoch 4: refused before decrypting.
  EXPECT_EQ(open_chain_link(epochs[4], links[4]).error(), invalid("link of another epoch"));
  // The same epoch number under another space id does not open.
  auto other_space = space_keys("space-2", 5, 45);
  // 45 is the fill of epoch 5 above (40 + 5), so the chain key is the same and only the space id
  // in the associated data differs.
  EXPECT_EQ(open_chain_link(other_space, links[4]).error(), auth("authentication failed"));
}

TEST(SpaceKeys, ChainLinkFaults) {
  auto newer = space_keys("s", 7, 1);
  auto aad = label_text("plumwick/v2/chain", {"s", "7"});
  struct Case {
    const char* name;
    std::string wrapped_prev;
    CryptoError error;
  } cases[] = {
      {"not base64", "@@@@", auth("bad encoding")},
      {"27 bytes", b64_std(Bytes(27, 0)), auth("sealed data too short")},
      {"28 bytes, genuine, empty key",
       b64_std(seal_random_nonce(newer.chain_key().bytes(), as_bytes(aad), {})),
       auth("bad chained key size")},
      {"tampered", b64_std(Bytes(60, 0)), auth("authentication failed")},
  };
  for (const auto& c : cases) {
    // The link's epoch 7 matches the keys, so the epoch check passes and each case reaches the
    // wrapped text. The 60 zero bytes have the right length and fail on the tag alone.
    auto r = open_chain_link(newer, ChainLinkDto{7, c.wrapped_prev});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // No epoch before the smallest one.
  auto lowest = space_keys("s", std::numeric_limits<std::int64_t>::min(), 1);
  // Opening a link yields the epoch minus one, which an int64 cannot hold here, so it is refused
  // with the same error as a mismatched epoch.
  auto link = seal_chain_link(lowest, newer);
  EXPECT_EQ(open_chain_link(lowest, link).error(), invalid("link of another epoch"));
}

TEST(SpaceKeys, DebugFormShowsNoKeyBytes) {
  std::ostringstream os;
  os << space_keys("space-1", 3, 0xab);
  EXPECT_EQ(os.str(), "SpaceKeys{space-1, epoch 3}");
}

}  // namespace space_keys_test
}  // namespace plumwick::crypto
