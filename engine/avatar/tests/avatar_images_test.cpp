/*
 * Pins how an avatar picture is cropped, encoded and previewed. The crop cases call
 * `avatar_square` with bare numbers. The encoding test runs synthetic pictures through
 * `make_avatar_images` and decodes the resulting WebP files again, so sizes and colours are
 * checked on what a reader of the file would see. The preview test unpacks the JPEG from its data
 * URL and reads the encoder settings straight from the header bytes.
 */
#include "engine/avatar/avatar_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "common/base64.h"
#include "engine/avatar/picture_preview.h"
#include "engine/crypto/primitives.h"
#include "engine/media/decode_picture.h"
#include "engine/media/testing/picture_files.h"

namespace plumwick::avatar {
namespace avatar_images_test {

using media::testing::gradient_picture;

// Searches the raw bytes instead of walking the RIFF chunk list, so the four letters are found at
// whatever offset the encoder put them.
bool has_chunk(const std::vector<std::uint8_t>& webp, std::string_view fourcc) {
  const std::string_view s(reinterpret_cast<const char*>(webp.data()), webp.size());
  return s.find(fourcc) != std::string_view::npos;
}

TEST(AvatarSquare, CropsClampsAndCentres) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Without a crop the largest centred square is expected. A side of zero, below zero or infinite,
  // or a NaN position, falls back to that same square.
  struct Case {
    std::uint32_t w, h;
    std::optional<Crop> crop;
    std::uint32_t x, y, side;
  } cases[] = {
      {300, 200, std::nullopt, 50, 0, 200},
      {200, 300, std::nullopt, 0, 50, 200},
      {400, 800, Crop{0.5, 0.5, 0.5}, 200, 200, 200},  // y is a fraction of the width too
      {300, 200, Crop{0.1, 0.1, 0}, 50, 0, 200},
      {300, 200, Crop{0.1, 0.1, -1}, 50, 0, 200},
      {300, 200, Crop{0.1, 0.1, inf}, 50, 0, 200},
      {300, 200, Crop{nan, 0.1, 0.5}, 50, 0, 200},
      {1000, 1000, Crop{0.2, 0.3, 0.001}, 200, 300, 8},
      {300, 200, Crop{0.9, 0.9, 0.5}, 150, 50, 150},  // pushed back inside
      {300, 200, Crop{-1, -1, 5}, 0, 0, 200},
      {301, 200, Crop{0.5, 0, 0.2}, 151, 0, 60},  // 150.5 rounds away from zero
  };
  // Traced for 300x200 with Crop{0.9, 0.9, 0.5}: the side is 0.5 * 300 = 150 and both offsets
  // start at 270, then x is pulled back to 300 - 150 = 150 and y to 200 - 150 = 50. A side of
  // 0.001 * 1000 = 1 is raised to the minimum of 8.
  for (const auto& c : cases) {
    const auto r = avatar_square(c.w, c.h, c.crop);
    EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.side) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.side) << c.w << "x" << c.h;
  }
}

TEST(AvatarImages, TwoWebpFilesWithinBudgetNamedByTheLargeOne) {
  auto opaque = make_avatar_images(gradient_picture(300, 200), std::nullopt);
  ASSERT_TRUE(opaque) << opaque.error().message;
  EXPECT_LE(opaque->large.size(), kLargeBudget);
  EXPECT_LE(opaque->small.size(), kSmallBudget);
  // The name is the hash of the encoded file, not of the pixels, so a receiver can check the
  // downloaded bytes against it.
  EXPECT_EQ(opaque->hash, crypto::sha256_hex(opaque->large));
  EXPECT_FALSE(has_chunk(opaque->large, "ALPH"));
  EXPECT_FALSE(has_chunk(opaque->small, "ALPH"));
  const auto large = media::decode_picture(opaque->large);
  const auto small = media::decode_picture(opaque->small);
  ASSERT_TRUE(large && small);
  // The square cut from this picture has a side of only 200, so smaller sources are scaled up to
  // the fixed size.
  EXPECT_EQ(large->width, 256u);
  EXPECT_EQ(large->height, 256u);
  EXPECT_EQ(small->width, 64u);
  // The centred square of a 300 px wide ramp starts a sixth of the way in.
  EXPECT_NEAR(large->rgba[(128 * 256 + 2) * 4], 255 * 50 / 299, 12);

  media::Picture one_clear = gradient_picture(64, 64);
  // The fourth byte of pixel (10, 10). One pixel that is not opaque is enough to require the alpha
  // chunk.
  one_clear.rgba[(10 * 64 + 10) * 4 + 3] = 100;
  auto translucent = make_avatar_images(one_clear, std::nullopt);
  ASSERT_TRUE(translucent);
  EXPECT_TRUE(has_chunk(translucent->large, "ALPH"));

  // Noise no quality brings under a few bytes.
  media::Picture noise = gradient_picture(64, 64);
  std::uint32_t seed = 7;
  // A fixed seed gives the same noise on each run. The multiplication wraps at 32 bits, and the
  // shift skips the low bits, which repeat after short periods in such a generator.
  for (auto& b : noise.rgba) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (std::size_t i = 3; i < noise.rgba.size(); i += 4) noise.rgba[i] = 255;
  EXPECT_EQ(webp_within(noise, 100).error().message, "too_big");
}

// The sampling factors of each component in a JPEG's start-of-frame, and
// the first entry of its first quantisation table.
struct JpegFacts {
  std::vector<int> sampling;
  int first_quant = -1;
  bool baseline = false;
};

// Starts after the two-byte start-of-image marker. A segment's big-endian length counts its own
// two bytes but not the marker, hence the step of 2 + len.
JpegFacts jpeg_facts(const std::vector<std::uint8_t>& j) {
  JpegFacts f;
  for (std::size_t i = 2; i + 4 < j.size();) {
    if (j[i] != 0xFF) break;
    const int marker = j[i + 1];
    const std::size_t len = j[i + 2] << 8 | j[i + 3];
    if (marker == 0xDB && f.first_quant < 0) f.first_quant = j[i + 5];
    if (marker == 0xC0 || marker == 0xC2) {
      f.baseline = marker == 0xC0;
      // The component count sits at i + 9, followed by three bytes for each component: id,
      // sampling factors, table number.
      for (int c = 0; c < j[i + 9]; ++c) f.sampling.push_back(j[i + 11 + c * 3]);
    }
    // Compressed data follows the start-of-scan header and carries no segment lengths, so the walk
    // has to end here.
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return f;
}

// Undecodable base64 becomes an empty vector, for which `jpeg_facts` returns its defaults, and the
// caller's expectations then fail.
std::vector<std::uint8_t> preview_jpeg(const AvatarPreview& p) {
  constexpr std::string_view prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(p.url.starts_with(prefix));
  return base64::decode_std(std::string_view(p.url).substr(prefix.size())).value_or(std::vector<std::uint8_t>{});
}

TEST(PicturePreview, FitsFullSamplingAndNoBlending) {
  auto big = preview_of_picture(gradient_picture(4000, 3000));
  ASSERT_TRUE(big);
  // The longer side is brought to 1280 and the other follows: 3000 * 1280 / 4000 = 960.
  EXPECT_EQ(big->width, 1280u);
  EXPECT_EQ(big->height, 960u);
  const auto facts = jpeg_facts(preview_jpeg(*big));
  EXPECT_TRUE(facts.baseline);
  // 0x11 means one by one, so colour is kept at the same resolution as brightness.
  EXPECT_EQ(facts.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
  // Quality 88 scales the standard table by 200 - 2 * 88 = 24 percent; its first entry 16 becomes
  // 434 / 100 = 4.
  EXPECT_EQ(facts.first_quant, (16 * 24 + 50) / 100);  // quality 88
  auto same = preview_of_picture(gradient_picture(1280, 720));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 1280u);
  EXPECT_EQ(same->height, 720u);
  // Fully transparent red shows as red.
  media::Picture clear{32, 32, {}};
  for (int i = 0; i < 32 * 32; ++i) clear.rgba.insert(clear.rgba.end(), {220, 20, 20, 0});
  auto shown = preview_of_picture(clear);
  ASSERT_TRUE(shown);
  auto back = media::decode_picture(preview_jpeg(*shown));
  ASSERT_TRUE(back);
  EXPECT_GT(back->rgba[0], 200);
  EXPECT_LT(back->rgba[1], 40);
}

}  // namespace avatar_images_test
}  // namespace plumwick::avatar
