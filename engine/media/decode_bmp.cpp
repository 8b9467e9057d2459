/*
 * Turns a bitmap held in memory into top-down RGBA rows. The header fields are read at fixed
 * offsets and checked in order: sides, format, pixel data, then palette. Once they pass, the pixel
 * loop does no bounds checks of its own.
 */
#include "engine/media/picture_decoders.h"

namespace plumwick::media {

namespace {

std::uint32_t bmp_u32(std::span<const std::uint8_t> d, std::size_t at) {
  // The last byte is widened before its shift, because a promoted int could not hold it in bits 24
  // to 31.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t{d[at + 3]} << 24;
}

}  // namespace

// Uncompressed Windows bitmaps: 24 and 32 bits a pixel (BI_RGB, or
// BI_BITFIELDS with the usual masks), and 1, 4 or 8 bits through a palette.
Result<DecodedPicture> decode_bmp(std::span<const std::uint8_t> d) {
  // 14 bytes of file header plus the 40-byte info header, which covers each fixed offset read
  // below.
  if (d.size() < 54) return std::unexpected(not_image_error());
  const std::uint32_t data_at = bmp_u32(d, 10), header = bmp_u32(d, 14);
  if (header < 40 || header > d.size() - 14) return std::unexpected(not_image_error());
  const auto width = static_cast<std::int32_t>(bmp_u32(d, 18)), height = static_cast<std::int32_t>(bmp_u32(d, 22));
  const unsigned bpp = d[28] | d[29] << 8;
  const std::uint32_t compression = bmp_u32(d, 30);
  const bool top_down = height < 0;
  const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  // Negated in 64 bits, since the lowest 32-bit height has no positive 32-bit counterpart.
  const std::uint64_t h = top_down ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(height))
                                   : static_cast<std::uint64_t>(height);
  if (!picture_size_allowed(w, h)) return std::unexpected(not_image_error());
  const bool bitfields = compression == 3 && (bpp == 32 || bpp == 16);
  if (!(compression == 0 || bitfields) || !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32))
    return std::unexpected(not_image_error());
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 32 * 4 gives
  // 16.
  const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
  if (data_at > d.size() || stride * h > d.size() - data_at) return std::unexpected(not_image_error());
  const std::size_t palette_at = 14 + header;
  std::uint32_t colours = bmp_u32(d, 46);
  if (bpp <= 8 && (colours == 0 || colours > (1u << bpp))) colours = 1u << bpp;
  // The whole palette must fit between the header and the pixels.
  if (bpp <= 8 && (palette_at > data_at || (data_at - palette_at) / 4 < colours))
    return std::unexpected(not_image_error());
  DecodedPicture out;
  out.picture.width = static_cast<std::uint32_t>(w);
  out.picture.height = static_cast<std::uint32_t>(h);
  out.picture.rgba.resize(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* row = d.data() + data_at + (top_down ? y : h - 1 - y) * stride;
    std::uint8_t* px = out.picture.rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, px += 4) {
      const std::uint8_t* src;
      if (bpp <= 8) {
        const std::uint64_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 shifts byte 1 by 4 and x =
        // 3 shifts it by 0.
        const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        src = d.data() + palette_at + std::size_t{std::min(index, colours - 1)} * 4;
      } else {
        src = row + x * (bpp / 8);
      }
      px[0] = src[2], px[1] = src[1], px[2] = src[0];
      px[3] = 255;
    }
  }
  return out;
}

}  // namespace plumwick::media
