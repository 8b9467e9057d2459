// Small picture files made in memory for tests, benchmarks and seeds: PNG
// through libpng's simple writer, JPEG through the project's encoder with an
// optional EXIF orientation segment.
#pragma once

#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/media/encode_jpeg.h"
#include "engine/media/picture.h"

namespace plumwick::media::testing {

// A picture whose pixels tell their place: red = x, green = y, blue 90.
inline Picture gradient_picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  // The size is computed in std::size_t, so a large width times height does not wrap in 32 bits.
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgba.data() + (std::size_t{y} * w + x) * 4;
      // The ramp runs from 0 in the first column to 255 in the last: at w = 24, x = 23 gives 23 *
      // 255 / 23 = 255. A picture one pixel wide divides by 1 instead of 0, and the same holds for
      // the height below.
      px[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      px[2] = 90;
      px[3] = alpha;
    }
  return p;
}

// Calls the writer twice with the same image description: once to learn the size, once to fill a
// buffer of that size.
inline std::vector<std::uint8_t> png_file(const Picture& p) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes no picture data and only stores the needed byte count in
  // size.
  png_image_write_to_memory(&image, nullptr, &size, 0, p.rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, p.rgba.data(), 0, nullptr);
  // The second call puts the number of bytes really written in size, so the buffer is trimmed to
  // it.
  out.resize(size);
  return out;
}

// A little-endian TIFF structure with one entry: the orientation.
inline std::vector<std::uint8_t> exif_with_orientation(std::uint16_t orientation) {
  // Six bytes of Exif prefix come first, so the TIFF header starts at index 6 and its magic number
  // 42 sits at index 8. Offsets inside the structure count from the TIFF header: the 8 leads to
  // the entry count right after it. The entry is tag 0x0112, type 3 (16-bit), count 1, and the
  // closing zeros say that no further directory follows.
  return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

// Orientation 0 means no EXIF segment at all, which differs from writing the neutral value 1.
inline std::vector<std::uint8_t> jpeg_file(const Picture& p, int quality = 90, std::uint16_t orientation = 0) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{p.width} * p.height * 3);
  // Drops the alpha byte of each pixel, as the encoder takes three bytes per pixel.
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) rgb.insert(rgb.end(), p.rgba.begin() + i, p.rgba.begin() + i + 3);
  auto jpeg = encode_jpeg_rgb(rgb, p.width, p.height, quality).value();
  if (!orientation) return jpeg;
  const auto exif = exif_with_orientation(orientation);
  // The segment length is big-endian and counts its own two bytes but not the marker: 32 bytes of
  // EXIF give 34, stored as 0, 34.
  std::vector<std::uint8_t> app1{0xFF, 0xE1, static_cast<std::uint8_t>((exif.size() + 2) >> 8),
                                 static_cast<std::uint8_t>(exif.size() + 2)};
  app1.insert(app1.end(), exif.begin(), exif.end());
  // The segment goes right after the two-byte start-of-image marker, ahead of whatever the encoder
  // wrote next.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// A 24-bit bottom-up BMP.
inline std::vector<std::uint8_t> bmp_file(const Picture& p) {
  // BMP rows are padded to a multiple of four bytes: 21 pixels take 63 bytes, so the stride is 64.
  // The 54 is the 14-byte file header plus the 40-byte info header.
  const std::uint32_t stride = (p.width * 3 + 3) / 4 * 4, size = 54 + stride * p.height;
  std::vector<std::uint8_t> out(size, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, p.width);
  // A positive height is what marks the rows as stored from the bottom up.
  put32(22, p.height);
  out[26] = 1, out[28] = 24;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.rgba.data() + (std::size_t{y} * p.width + x) * 4;
      // Row 0 of the picture lands in the last stored row. Pixels are written blue, green, red,
      // and alpha is lost, so only opaque pictures can come back unchanged.
      std::uint8_t* dst = out.data() + 54 + std::size_t{p.height - 1 - y} * stride + x * 3;
      dst[0] = px[2], dst[1] = px[1], dst[2] = px[0];
    }
  return out;
}

// A WebP animation of two frames, the first one `first`.
inline std::vector<std::uint8_t> animated_webp(const Picture& first) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(first.width), static_cast<int>(first.height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless coding lets a test compare pixel values exactly.
  config.lossless = 1;
  Picture second = first;
  // Inverting red makes the two frames easy to tell apart: a 255 in the first is a 0 in the
  // second.
  for (std::size_t i = 0; i < second.rgba.size(); i += 4) second.rgba[i] = 255 - second.rgba[i];
  int at = 0;
  for (const Picture* p : {&first, static_cast<const Picture*>(&second)}) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = static_cast<int>(p->width);
    pic.height = static_cast<int>(p->height);
    WebPPictureImportRGBA(&pic, p->rgba.data(), static_cast<int>(p->width * 4));
    WebPAnimEncoderAdd(enc, &pic, at, &config);
    WebPPictureFree(&pic);
    at += 100;
  }
  // A null frame ends the animation. Its time, 200 ms, gives the second frame its length of 100
  // ms.
  WebPAnimEncoderAdd(enc, nullptr, at, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // The bytes are copied out before WebPDataClear frees them.
  std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

}  // namespace plumwick::media::testing
