/*
 * Checks the picture pipeline on files built in memory: decoding by content, loading from disk,
 * turning by EXIF orientation and resampling. The inputs are mostly gradients whose red and green
 * values tell a pixel's place, so a single value shows whether the right frame, side or order came
 * out. Failures are compared by their message text, which makes those strings part of what the
 * tests hold fixed. Exact pixel comparisons are kept to lossless inputs and flat colours.
 */
#include "engine/media/decode_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/temp_dir.h"
#include "engine/media/encode_webp.h"
#include "engine/media/exif_orientation.h"
#include "engine/media/resample.h"
#include "engine/media/testing/picture_files.h"

namespace plumwick::media {
namespace picture_test {

using testing::gradient_picture;
using testing::jpeg_file;
using testing::png_file;

// Folds success and failure into one string, so that a table row can expect either "ok" or an
// error message.
std::string decode_error(const std::vector<std::uint8_t>& bytes) {
  auto r = decode_picture(bytes);
  return r ? "ok" : r.error().message;
}

// The table pins the limits on a side: 16 pixels pass, 15 give too_small even when the other side
// is 200, and 16,001 in either direction gives not_image. The text row mentions png in its content
// and must still be refused.
TEST(DecodePicture, FormatsFromContentSizesAndFaults) {
  auto webp = encode_webp(gradient_picture(20, 18), 80, false).value();
  // The other side is kept at the accepted minimum of 16, so only the width can be the reason for
  // refusal.
  auto wide_jpeg = jpeg_file(gradient_picture(16'001, 16));
  auto truncated = jpeg_file(gradient_picture(64, 64));
  truncated.resize(200);
  auto bad_png = png_file(gradient_picture(32, 32));
  bad_png.resize(60);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string want;
  } cases[] = {
      {"16 × 16 PNG", png_file(gradient_picture(16, 16)), "ok"},
      {"15 × 200 PNG", png_file(gradient_picture(15, 200)), "too_small"},
      {"WebP", webp, "ok"},
      {"JPEG", jpeg_file(gradient_picture(40, 30)), "ok"},
      {"text", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g'}, "not_image"},
      {"GIF magic", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "not_image"},
      {"16,001 px wide JPEG", wide_jpeg, "not_image"},
      {"16,001 px tall PNG", png_file(gradient_picture(16, 16'001)), "not_image"},
      {"cut PNG", bad_png, "not_image"},
      {"RIFF without a picture", std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "not_image"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.want) << c.what;
  // A JPEG cut short decodes what is there or fails; it never crashes.
  (void)decode_picture(truncated);
  // A bitmap, cut short and whole.
  const auto bmp = testing::bmp_file(gradient_picture(21, 17));
  // Rows are stored bottom-up, so the ten missing bytes belong to the top row of the picture.
  EXPECT_EQ(decode_error(std::vector<std::uint8_t>(bmp.begin(), bmp.end() - 10)), "not_image");
  auto bitmap = decode_picture(bmp);
  ASSERT_TRUE(bitmap);
  // BMP is uncompressed and the gradient is opaque, so the full round trip must give every byte
  // back, including the alpha of 255 that the file does not hold.
  EXPECT_EQ(bitmap->rgba, gradient_picture(21, 17).rgba);
  // An animation gives its first frame.
  auto animated = decode_picture(testing::animated_webp(gradient_picture(24, 20)));
  ASSERT_TRUE(animated) << animated.error().message;
  EXPECT_EQ(animated->width, 24u);
  // The second frame has red inverted, so it would give 0 at this place.
  EXPECT_EQ(animated->rgba[(10 * 24 + 23) * 4], 255);  // red of the first frame's right edge
  auto jpeg = decode_picture(jpeg_file(gradient_picture(40, 30)));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 40u);
  EXPECT_EQ(jpeg->height, 30u);
  // JPEG has no alpha channel; the decoder has to fill it in as opaque.
  EXPECT_EQ(jpeg->rgba[3], 255);
}

TEST(DecodePicture, FileLimitAndSystemErrors) {
  plumwick::testing::TempDir dir;
  const auto big = dir.file("big.png");
  std::ofstream(big, std::ios::binary) << "x";
  // Grows the file to one byte over the limit without writing the data out. Its content is no
  // picture either, so the expected too_big also shows that size is judged before content.
  std::filesystem::resize_file(big, kPictureFileMax + 1);
  EXPECT_EQ(load_picture(big.string()).error().message, "too_big");
  // A file that cannot be opened reports the system's own error text rather than one of the
  // picture codes.
  EXPECT_EQ(load_picture(dir.file("missing.png").string()).error().message, "No such file or directory");
  // The name says text but the bytes are a PNG: the extension must not decide the format.
  const auto named_txt = dir.file("photo.txt");
  const auto png = png_file(gradient_picture(20, 20));
  std::ofstream(named_txt, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  EXPECT_TRUE(load_picture(named_txt.string()));
}

TEST(ExifOrientation, EightOrientationsOnAThreeByTwoPicture) {
  // Pixels 0..5 in reading order, kept in the red channel.
  Picture p{3, 2, std::vector<std::uint8_t>(24, 255)};
  for (int i = 0; i < 6; ++i) p.rgba[i * 4] = static_cast<std::uint8_t>(i);
  struct Case {
    int orientation;
    std::uint32_t w;
    std::vector<int> order;
  } cases[] = {
      {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
      {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
      {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}},
  };
  // Each order lists which source pixel ends up at each place of the result, in reading order.
  // Orientation 6 turns the rows 0 1 2 / 3 4 5 clockwise into 3 0 / 4 1 / 5 2, so the width
  // becomes 2. Orientations 5 to 8 swap the sides; 1 to 4 keep them.
  for (const auto& c : cases) {
    const Picture o = apply_orientation(p, c.orientation);
    EXPECT_EQ(o.width, c.w) << c.orientation;
    std::vector<int> order;
    for (std::size_t i = 0; i < 6; ++i) order.push_back(o.rgba[i * 4]);
    EXPECT_EQ(order, c.order) << c.orientation;
  }
  // Read from a JPEG: a 300 × 200 picture turned by 90 degrees.
  auto turned = decode_picture(jpeg_file(gradient_picture(300, 200), 90, 6));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 200u);
  EXPECT_EQ(turned->height, 300u);
  // Broken EXIF data is no orientation.
  auto exif = testing::exif_with_orientation(6);
  EXPECT_EQ(exif_orientation(exif), 6);
  // Index 8 holds the TIFF magic number, 42. With 41 there the block is refused and the neutral
  // orientation 1 comes back.
  exif[8] = 41;
  EXPECT_EQ(exif_orientation(exif), 1);
  // Here the directory offset, 0xFFFFFFF0, points far beyond the eight bytes given.
  EXPECT_EQ(exif_orientation(std::vector<std::uint8_t>{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}), 1);
}

TEST(Resample, FlatStaysFlatAndSizesAreExact) {
  Picture flat{50, 40, {}};
  for (int i = 0; i < 50 * 40; ++i) flat.rgba.insert(flat.rgba.end(), {10, 200, 30, 255});
  for (auto f : {ScaleFilter::lanczos3, ScaleFilter::triangle}) {
    // The rectangle starts at x = 5 and the two directions shrink by different factors. A flat
    // colour must come out exactly the same, which needs filter weights that add up to one, also
    // where the filter reaches over an edge.
    const Picture down = resample(flat, {5, 0, 40, 40}, 7, 9, f);
    ASSERT_EQ(down.rgba.size(), 7u * 9 * 4);
    for (std::size_t i = 0; i < down.rgba.size(); i += 4) {
      EXPECT_EQ(down.rgba[i], 10);
      EXPECT_EQ(down.rgba[i + 1], 200);
      EXPECT_EQ(down.rgba[i + 3], 255);
    }
    // Enlarging from 50 × 40 to a square stretches each direction differently; one inner pixel is
    // sampled for its green value.
    const Picture up = resample(flat, {0, 0, 50, 40}, 256, 256, f);
    EXPECT_EQ(up.rgba[(100 * 256 + 100) * 4 + 1], 200);
  }
  // A left-to-right ramp keeps its order when shrunk.
  const Picture ramp = resample(gradient_picture(300, 20), {0, 0, 300, 20}, 16, 4, ScaleFilter::lanczos3);
  // Each result column covers 18.75 source columns, so neighbours differ by about 16 in red, and a
  // strict rise leaves room for rounding.
  for (int x = 1; x < 16; ++x) EXPECT_LT(ramp.rgba[(x - 1) * 4], ramp.rgba[x * 4]);
}

}  // namespace picture_test
}  // namespace plumwick::media
