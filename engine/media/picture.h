// A decoded picture, upright, as 8-bit RGBA rows (grey spread to three
// channels, 16-bit samples scaled to 8 bits, a missing alpha opaque), and the
// limits every decoder checks before it allocates: a file of at most 40 MiB,
// at most 16,000 pixels a side and at most 1 GiB for the decoded raster.
//
// Errors carry one message: "too_big" (the file), "not_image" (unknown
// content, a corrupt file or a limit exceeded), "too_small" (a side under 16
// pixels), or the system's text when the file cannot be read.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.h"

namespace plumwick::media {

inline constexpr std::uint64_t kPictureFileMax = 41'943'040;
inline constexpr std::uint32_t kPictureSideMax = 16'000;
inline constexpr std::uint64_t kPictureAllocMax = 1'073'741'824;
inline constexpr std::uint32_t kPictureSideMin = 16;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

inline Error not_image_error() { return Error("not_image"); }

// Whether a raster of this size may be allocated: both sides within the
// limit and 4 bytes a pixel within the allocation limit.
inline bool picture_size_allowed(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kPictureSideMax && height <= kPictureSideMax &&
         width * height * 4 <= kPictureAllocMax;
}

}  // namespace plumwick::media
