// Scaling of RGBA pictures by a separable filter: Lanczos with three lobes
// for profile photos, the triangle (bilinear) filter for previews. The
// source is a rectangle of the picture; the result has exactly the size
// asked for.
#pragma once

#include <cstdint>

#include "engine/media/picture.h"

namespace plumwick::media {

enum class ScaleFilter { lanczos3, triangle };

struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

Picture resample(const Picture& source, PixelRect from, std::uint32_t width, std::uint32_t height, ScaleFilter filter);

}  // namespace plumwick::media
