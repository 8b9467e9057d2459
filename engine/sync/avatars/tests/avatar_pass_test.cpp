// Profile photos through whole passes of two devices of one account against
// the sync test server: a photo set before any pass is published once, the
// other device takes it over, a removal is published too, and the downloads
// of other members' photos stop at 40 a pass.
#include <gtest/gtest.h>

#include "engine/avatar/avatar_files.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/avatar_records.h"
#include "engine/crypto/primitives.h"
#include "engine/media/testing/picture_files.h"
#include "engine/repo/repo.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/pass/tests/device_pair.h"
#include "engine/sync/pass/tests/pass_fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace avatar_pass_test {

// Gives a copy of the device's own photo record as its repository holds it at that moment, so each
// check after a pass has to call it again.
avatar::MyAvatar mine_of(testing::PairedDevice& d) {
  return d.with_repo([](repo::Repo& r) { return avatar::avatar_load_mine(r); });
}

// Both devices belong to one account, so `me`, read from device a, is also the user id of device
// b.
class AvatarPasses : public testing::DevicePair {
 protected:
  // The log collector goes in before the base set-up and comes out after the base tear-down, so
  // lines logged during either still land in `lines`. If the base set-up fails fatally, the macro
  // returns here, before the account is dereferenced for `me`.
  void SetUp() override {
    log::set_backend(lines);
    ASSERT_NO_FATAL_FAILURE(DevicePair::SetUp());
    me = a.sync->context()->account->user_id();
  }
  void TearDown() override {
    DevicePair::TearDown();
    log::set_backend(nullptr);
  }
  // The profile entries of the personal space's roster.
  std::size_t profile_entries() {
    auto& account = *a.sync->context()->account;
    auto roster = run([&]() { return transport::get_roster(*account.transport(), account.token(), space, 0); });
    // A failed request fails the test without ending it: the count stays 0 and the check below
    // keeps the missing roster from being read. The error text is only evaluated on failure.
    EXPECT_TRUE(roster) << roster.error().message();
    std::size_t n = 0;
    if (roster)
      for (const auto& e : roster->entries) n += e.type == "profile";
    return n;
  }

  std::shared_ptr<testing::LogLines> lines = std::make_shared<testing::LogLines>();
  std::string me;
};

TEST_F(AvatarPasses, PublishedOnceTakenOverAndRemoved) {
  auto photo = avatar::make_avatar_images(media::testing::gradient_picture(120, 90), std::nullopt);
  ASSERT_TRUE(photo) << photo.error().message;
  // Set before the account's first pass, as when offline.
  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, *photo); }));
  EXPECT_TRUE(mine_of(a).pending);
  pass(a);
  EXPECT_FALSE(mine_of(a).pending);
  EXPECT_EQ(profile_entries(), 1u);
  // The publishing device also holds a reference to its own photo in the personal space, as it
  // would for any member, and that reference names the uploaded blob.
  const auto published = a.with_repo([&](repo::Repo& r) { return avatar::avatar_load_ref(r, space, me); });
  ASSERT_TRUE(published);
  EXPECT_EQ(published->h, photo->hash);
  EXPECT_TRUE(published->blob);
  // With nothing pending, a second pass must leave the count at 1.
  pass(a);
  EXPECT_EQ(profile_entries(), 1u);

  pass(b);
  const auto taken = mine_of(b);
  EXPECT_EQ(taken.h, photo->hash);
  // A photo taken over must not count as a local change on b, or b would have it waiting to be
  // published in turn.
  EXPECT_FALSE(taken.pending);
  EXPECT_EQ(b.with_repo([&](repo::Repo& r) { return avatar::avatar_read_file(r, photo->hash, false); }), photo->large);

  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, std::nullopt); }));
  pass(a);
  // A removal is an entry of its own beside the first one, so the count goes from 1 to 2.
  EXPECT_EQ(profile_entries(), 2u);
  EXPECT_FALSE(mine_of(a).pending);
  EXPECT_FALSE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_load_ref(r, space, me); }));
  pass(b);
  EXPECT_FALSE(mine_of(b).h);
}

TEST_F(AvatarPasses, AtMostFortyDownloadsAPass) {
  std::vector<avatar::AvatarMemberRef> members;
  for (int i = 0; i < 100; ++i) {
    // Forty bytes with "RIFF" at offset 0 and "WEBP" at offset 8, as a WebP file begins; the
    // remaining bytes hold i.
    std::vector<std::uint8_t> small(40, static_cast<std::uint8_t>(i));
    std::copy_n("RIFF", 4, small.begin());
    std::copy_n("WEBP", 4, small.begin() + 8);
    // Hashing the single byte i gives 100 different photo hashes. The blob ids below repeat after
    // 26 members (0 and 26 both end in "A"), so it is the hash that tells the photos apart.
    const std::string h = crypto::sha256_hex(std::vector<std::uint8_t>(1, static_cast<std::uint8_t>(i)));
    const avatar::AvatarRef ref{h, small, avatar::AvatarBlob{std::string(42, 'B') + char('A' + i % 26), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 100}};
    members.push_back({"u" + std::to_string(i), avatar::avatar_ref_to_text(ref)});
  }
  a.with_repo([&](repo::Repo& r) {
    avatar::avatar_refs_replace(r, "elsewhere", members);
    return 0;
  });
  (void)lines->take();
  pass(a);
  std::size_t tries = 0;
  // Each try is recognised by its log line, whose wording this match depends on; naming the space
  // keeps out avatar lines about other spaces.
  for (const std::string& m : lines->messages(kSyncTarget))
    tries += m.starts_with("avatar ") && m.find(" of elsewhere: ") != std::string::npos;
  // Equality also fails when a pass tries fewer than the limit, which 100 waiting members are
  // enough to reach.
  EXPECT_EQ(tries, avatar::kFetchesPerPass);
}

}  // namespace avatar_pass_test
}  // namespace plumwick::sync
