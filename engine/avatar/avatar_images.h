// A picked picture turned into a profile photo: the square the user chose
// (or the centred one) as a 256 × 256 WebP of at most 64 KiB and a 64 × 64
// WebP of at most 6 KiB, both scaled from the same cut with Lanczos3, and
// the photo's name, the SHA-256 of the large file in lower-case hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/picture.h"
#include "engine/media/resample.h"

namespace plumwick::avatar {

// The square to keep: corner and side as fractions of the upright
// picture's width (y too).
struct Crop {
  double x = 0, y = 0, size = 0;
};

struct AvatarImages {
  std::vector<std::uint8_t> large;
  std::vector<std::uint8_t> small;
  std::string hash;
};

inline constexpr std::size_t kLargeBudget = 65'536;
inline constexpr std::size_t kSmallBudget = 6'144;

// The square cut of the picture for a crop; the centred square when the crop
// is absent or unusable (a size that is not a finite number above 0).
media::PixelRect avatar_square(std::uint32_t width, std::uint32_t height, const std::optional<Crop>& crop);

Result<AvatarImages> make_avatar_images(const media::Picture& picture, const std::optional<Crop>& crop);

// The first lossy encoding at quality 86, 78, 68, 56, 44, 32 whose file fits
// the budget; "too_big" when none does. Opaque pictures carry no alpha plane.
Result<std::vector<std::uint8_t>> webp_within(const media::Picture& rgba, std::size_t budget);

}  // namespace plumwick::avatar
