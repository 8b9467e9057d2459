/*
 * Finds the orientation in a TIFF block and rearranges pixels to match it. The parser answers 1
 * for anything it cannot use, and the transform returns the picture untouched for 1 or any value
 * out of range, so callers can chain the two without checks.
 */
#include "engine/media/exif_orientation.h"

#include <cstring>

namespace plumwick::media {

int exif_orientation(std::span<const std::uint8_t> d) {
  // TIFF offsets count from the byte-order mark, so the prefix has to go before any offset is
  // used.
  if (d.size() >= 6 && d[0] == 'E' && d[1] == 'x' && d[2] == 'i' && d[3] == 'f' && d[4] == 0 && d[5] == 0)
    d = d.subspan(6);
  if (d.size() < 8) return 1;
  bool little;
  if (d[0] == 'I' && d[1] == 'I')
    little = true;
  else if (d[0] == 'M' && d[1] == 'M')
    little = false;
  else
    return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? d[at] | d[at + 1] << 8 : d[at] << 8 | d[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint64_t {
    return little ? u16(at) | std::uint64_t{u16(at + 2)} << 16 : std::uint64_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::uint64_t ifd = u32(4);
  // The first test keeps the subtraction in the second from wrapping.
  if (ifd > d.size() || d.size() - ifd < 2) return 1;
  const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + std::uint64_t{i} * 12;
    // Covers all reads of this 12-byte entry: tag at 0, type at 2, count at 4, value at 8.
    if (entry + 12 > d.size()) return 1;
    const auto e = static_cast<std::size_t>(entry);
    if (u16(e) != 0x0112) continue;
    if (u16(e + 2) != 3 || u32(e + 4) < 1) return 1;  // SHORT, one value
    // A SHORT sits in the first two bytes of the value field in either byte order.
    const std::uint32_t v = u16(e + 8);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

Picture apply_orientation(Picture p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const std::size_t w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  Picture out;
  out.width = static_cast<std::uint32_t>(swap ? h : w);
  out.height = static_cast<std::uint32_t>(swap ? w : h);
  out.rgba.resize(p.rgba.size());
  const std::size_t ow = out.width;
  const std::uint8_t* src = p.rgba.data();
  std::uint8_t* dst = out.rgba.data();
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Where source pixel (x, y) lands. For orientation 6 and a 3 x 2 picture, (0, 0) goes to dx
      // = 2 - 1 - 0 = 1, dy = 0, the top right of the 2 x 3 result: a quarter turn clockwise.
      std::size_t dx, dy;
      switch (orientation) {
        case 2: dx = w - 1 - x, dy = y; break;
        case 3: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4: dx = x, dy = h - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = h - 1 - y, dy = x; break;
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;
        default: dx = y, dy = w - 1 - x; break;
      }
      std::memcpy(dst + (dy * ow + dx) * 4, src + (y * w + x) * 4, 4);
    }
  }
  return out;
}

}  // namespace plumwick::media
