/*
 * Covers the stored side of avatars: the reference text kept for each member, the photo files
 * named by hash, and the user's own photo record. The fixture tests work on a real repository
 * directory, so they check both the key-value rows and the files on disk. Reference rows lead to
 * the table shown to the user and to the list of photos still to be fetched, and the last test
 * follows that path over several spaces.
 */
#include "engine/avatar/avatar_records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base64.h"
#include "engine/avatar/avatar_files.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/tests/fixture.h"
#include "engine/store/kv.h"

namespace plumwick::avatar {
namespace avatar_records_test {

// Carries just the two RIFF and WEBP marks at offsets 0 and 8, enough for a header check but not a
// decodable picture. Different `fill` values give different contents and so different hashes.
std::vector<std::uint8_t> webp_bytes(std::size_t n, std::uint8_t fill = 1) {
  std::vector<std::uint8_t> b(n, fill);
  const std::string_view riff = "RIFF", webp = "WEBP";
  // A buffer shorter than the header gets what fits of it.
  for (std::size_t i = 0; i < 4 && i < n; ++i) b[i] = static_cast<std::uint8_t>(riff[i]);
  for (std::size_t i = 0; i < 4 && 8 + i < n; ++i) b[8 + i] = static_cast<std::uint8_t>(webp[i]);
  return b;
}

// 43 characters is the length of 32 bytes in base64 without padding.
const std::string kBlobId(43, 'A');

TEST(AvatarRefText, ParsesAcceptsRejectsOrDropsTheBlob) {
  // The hash is given in upper case on purpose, so the end of the test can see it lowered.
  const std::string h(64, 'F'), s = ";s=" + base64::encode_std(webp_bytes(20));
  const std::string base = "av1;h=" + h + s;
  const std::string blob = ";b=" + kBlobId + ";k=" + std::string(43, 'k') + "=";
  // `rejected` means the whole text fails to parse; `no_blob` means it parses and keeps the small
  // photo, but the download part is left out.
  enum Want { rejected, no_blob, with_blob };
  // The limits are tested from both sides: a small photo of 6144 bytes passes and 6145 fails, and
  // one of 12 bytes, the bare header, fails too. A number out of range, such as 300000 or 0, only
  // drops the blob, while a size that is no number rejects the text once blob id and key are both
  // there. Unknown fields such as `x=1` are skipped.
  const std::pair<std::string, Want> cases[] = {
      {base, no_blob},
      {"av2;h=" + h + s, rejected},
      {base + ";", rejected},
      {base + ";junk", rejected},
      {"av1;h=" + std::string(63, 'a') + s, rejected},
      {"av1;h=" + std::string(64, 'g') + s, rejected},
      {"av1;h=" + h + ";s=" + base64::encode_std(webp_bytes(6144)), no_blob},
      {"av1;h=" + h + ";s=" + base64::encode_std(webp_bytes(6145)), rejected},
      {"av1;h=" + h + ";s=" + base64::encode_std(webp_bytes(12)), rejected},
      {"av1;h=" + h + ";s=" + base64::encode_std(std::string(20, 'x')), rejected},
      {"av1;h=" + h, rejected},
      {base + blob + ";n=262144", with_blob},
      {base + blob + ";n=+5", with_blob},
      {base + blob + ";n=300000", no_blob},
      {base + blob + ";n=0", no_blob},
      {base + blob + ";n=12a", rejected},
      // Without the blob and its key the size is not read.
      {base + ";n=x", no_blob},
      {base + ";b=" + kBlobId + ";n=x", no_blob},
      {base + blob + ";n=", rejected},
      {base + ";b=" + kBlobId + ";n=5", no_blob},
      // Blob ids of 1 to 99 characters; they become path segments, so only
      // URL-safe characters are kept.
      {base + ";b=x;k=k;n=5", with_blob},
      {base + ";b=" + std::string(99, 'A') + ";k=k;n=5", with_blob},
      {base + ";b=" + std::string(100, 'A') + ";k=k;n=5", no_blob},
      {base + ";b=;k=k;n=5", no_blob},
      {base + ";b=../../v2/me" + std::string(31, 'a') + ";k=k;n=5", no_blob},
      {base + ";b=" + std::string(42, 'A') + "%;k=k;n=5", no_blob},
      {base + ";x=1" + blob + ";n=5", with_blob},
  };
  for (const auto& [text, want] : cases) {
    auto ref = avatar_ref_parse(text);
    EXPECT_EQ(ref.has_value(), want != rejected) << text;
    if (ref) {
      EXPECT_EQ(ref->blob.has_value(), want == with_blob) << text;
    }
  }
  auto upper = avatar_ref_parse(base + blob + ";n=9");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->h, std::string(64, 'f'));
  // Parsing and writing must be inverse for a parsed reference. The text itself may differ from
  // the input, since the hash comes back in lower case.
  EXPECT_EQ(avatar_ref_parse(avatar_ref_to_text(*upper)), upper);
  EXPECT_EQ(avatar_ref_to_text(*upper), "av1;h=" + std::string(64, 'f') + s + blob + ";n=9");
}

class AvatarRecords : public repo::testing::RepoTest {
 protected:
  // `h` names the large photo and is unrelated to the 40 small bytes made here, so tests can
  // choose hashes that sort in a known order.
  std::string ref_text(const std::string& h, std::uint8_t fill, bool with_blob = true) {
    return avatar_ref_to_text(
        AvatarRef{h, webp_bytes(40, fill), with_blob ? std::optional(AvatarBlob{kBlobId, "k", 100}) : std::nullopt});
  }
  // Taking the changes also clears them, so a call counts the notices since the previous one.
  // Tests rely on this when they expect 0 after a replace that changed nothing.
  std::size_t team_notices() {
    std::size_t n = 0;
    for (const auto& c : repo->take_changes()) n += c.kind == repo::RepoChange::Kind::team;
    return n;
  }
};

TEST_F(AvatarRecords, FilesAreCheckedNamedByHashAndWrittenOnce) {
  const auto large = webp_bytes(300);
  const std::string h = crypto::sha256_hex(large);
  // The hash is wrong for these bytes as well, so the message shows that the format is checked
  // before the hash.
  EXPECT_EQ(avatar_store_file(*repo, h, false, webp_bytes(12)).error().message, "not webp");
  EXPECT_EQ(avatar_store_file(*repo, std::string(64, '0'), false, large).error().message, "avatar hash mismatch");
  // A refused file must leave no trace, not even the directory.
  EXPECT_FALSE(std::filesystem::exists(repo->root() / "avatars"));
  // A hash that is not the 64-digit form never becomes a file name.
  EXPECT_FALSE(avatar_store_file(*repo, "../x", true, large));
  EXPECT_FALSE(avatar_path(*repo, "../../etc/passwd", true));
  EXPECT_FALSE(avatar_read_file(*repo, std::string(64, 'A'), true));
  ASSERT_TRUE(avatar_store_file(*repo, h, false, large));
  EXPECT_TRUE(std::filesystem::exists(repo->root() / "avatars" / (h + ".webp")));
  // An unchanged write time shows that the second store found the file and did not write it again.
  const auto when = std::filesystem::last_write_time(*avatar_path(*repo, h, false));
  ASSERT_TRUE(avatar_store_file(*repo, h, false, large));
  EXPECT_EQ(std::filesystem::last_write_time(*avatar_path(*repo, h, false)), when);
  EXPECT_EQ(avatar_read_file(*repo, h, false), large);
  EXPECT_TRUE(avatar_large_first(*repo, h));
}

TEST_F(AvatarRecords, OwnPhotoSetRemovedAndRead) {
  EXPECT_EQ(avatar_load_mine(*repo), MyAvatar{});
  EXPECT_FALSE(avatar_load_own_photo(*repo, std::nullopt));
  const auto large = webp_bytes(300);
  AvatarImages photo{large, webp_bytes(50), crypto::sha256_hex(large)};
  // The fixture's clock; the same number has to appear as `at` in the stored record.
  wall = 1'700'000'000'000;
  ASSERT_TRUE(avatar_set_local(*repo, photo));
  // Compares the stored text exactly, so renaming or reordering its fields fails here.
  EXPECT_EQ(repo->kv_get(kMineKey), R"({"h":")" + photo.hash + R"(","at":1700000000000,"pending":true})");
  EXPECT_EQ(team_notices(), 1u);
  auto own = avatar_load_own_photo(*repo, AvatarBlob{kBlobId, "k", 300});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->s, photo.small);
  EXPECT_EQ(avatar_table(*repo, "me").at("me").h, photo.hash);
  ASSERT_TRUE(avatar_set_local(*repo, std::nullopt));
  // Removal is a record of its own, with a time and still pending, and differs from the empty
  // `MyAvatar{}` of a user who never set a photo.
  EXPECT_EQ(avatar_load_mine(*repo), (MyAvatar{std::nullopt, 1'700'000'000'000, true}));
  EXPECT_TRUE(std::filesystem::exists(*avatar_path(*repo, photo.hash, false)));  // files stay
  // A bad photo changes nothing.
  AvatarImages bad{webp_bytes(10), webp_bytes(50), "x"};
  EXPECT_FALSE(avatar_set_local(*repo, bad));
  EXPECT_FALSE(avatar_load_mine(*repo).h);
  // A record that cannot be parsed reads as if none were stored, instead of failing the caller.
  ASSERT_TRUE(repo->kv_set(kMineKey, std::string("{broken")));
  EXPECT_EQ(avatar_load_mine(*repo), MyAvatar{});
}

TEST_F(AvatarRecords, ReplaceWritesOnlyChangesAndStoresSmallPhotos) {
  const std::string a(64, 'a'), b(64, 'b');
  avatar_refs_replace(*repo, "s1", {{"u1", ref_text(a, 1)}, {"u2", ref_text(b, 2)}, {"u3", std::string("junk")}});
  // One notice for the whole batch, although two members got a photo.
  EXPECT_EQ(team_notices(), 1u);
  EXPECT_TRUE(avatar_read_file(*repo, a, true));
  EXPECT_EQ(avatar_load_ref(*repo, "s1", "u1")->h, a);
  EXPECT_FALSE(avatar_load_ref(*repo, "s1", "u3"));
  // Dropping `u3` is no change, because its junk text never became a reference.
  avatar_refs_replace(*repo, "s1", {{"u1", ref_text(a, 1)}, {"u2", ref_text(b, 2)}});
  EXPECT_EQ(team_notices(), 0u);
  // A profile that cannot be opened yet keeps the photo; one without a
  // photo loses it.
  avatar_refs_replace(*repo, "s1", {{"u1", std::nullopt, true}, {"u2", ref_text(b, 2)}});
  EXPECT_EQ(team_notices(), 0u);
  EXPECT_EQ(avatar_load_ref(*repo, "s1", "u1")->h, a);
  // Here `u2` has no photo and lacks the flag that marks an unopened profile, so its row is
  // removed.
  avatar_refs_replace(*repo, "s1", {{"u1", ref_text(a, 1)}, {"u2", std::nullopt}});
  EXPECT_EQ(team_notices(), 1u);
  EXPECT_FALSE(avatar_load_ref(*repo, "s1", "u2"));
  EXPECT_EQ(avatar_entries(*repo).size(), 1u);
  EXPECT_FALSE(avatar_entry_from_kv("avatar.ref:nocolon", ref_text(a, 1)));
}

TEST_F(AvatarRecords, TablePrefersTheLargeFileAndCandidatesAreBounded) {
  const std::string a(64, 'a'), b(64, 'b');
  // `u1` has a different photo in each space, which forces the table to choose one.
  avatar_refs_replace(*repo, "s1", {{"u1", ref_text(b, 1)}, {"me", ref_text(a, 3)}});
  avatar_refs_replace(*repo, "s2", {{"u1", ref_text(a, 2)}});
  // Neither large file: the hash that sorts first.
  EXPECT_EQ(avatar_table(*repo, "me").at("u1").h, a);
  EXPECT_FALSE(avatar_table(*repo, "me").contains("me"));  // own row only from "avatar.mine"
  // b's large file on disk wins.
  const auto large_b = webp_bytes(200, 9);
  const std::string hb = crypto::sha256_hex(large_b);
  avatar_refs_replace(*repo, "s1", {{"u1", ref_text(hb, 1)}});
  ASSERT_TRUE(avatar_store_file(*repo, hb, false, large_b));
  const auto row = avatar_table(*repo, "me").at("u1");
  EXPECT_EQ(row.h, hb);
  EXPECT_TRUE(row.large);
  EXPECT_TRUE(row.small.starts_with("data:image/webp;base64,"));

  // 100 members, 50 distinct photos over two spaces, one already on disk.
  std::vector<AvatarMemberRef> members;
  for (int i = 0; i < 100; ++i) {
    // Members i and i + 50 share a photo. Member 7 has no blob, but member 57 has the same hash
    // with one, so that photo can still be fetched.
    std::string h = crypto::sha256_hex(webp_bytes(100, static_cast<std::uint8_t>(i % 50)));
    members.push_back({"m" + std::to_string(i), ref_text(h, 1, i != 7)});
  }
  avatar_refs_replace(*repo, "s3", members);
  const auto entries = avatar_entries(*repo);
  const auto picked = avatar_fetch_candidates(*repo, entries, "me");
  EXPECT_EQ(picked.size(), kFetchesPerPass);
  std::set<std::string> distinct;
  for (const auto& [space, ref] : picked) {
    distinct.insert(ref.h);
    // This photo's large file was stored above, so fetching it again would waste one of the places
    // in the pass.
    EXPECT_NE(ref.h, hb);
    EXPECT_TRUE(ref.blob);
  }
  // Two members with the same photo must take up one fetch, not two.
  EXPECT_EQ(distinct.size(), picked.size());
}

}  // namespace avatar_records_test
}  // namespace plumwick::avatar
