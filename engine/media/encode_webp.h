// Lossy WebP files from RGBA pictures, in memory, with libwebp's default
// configuration at a given quality. Without alpha the pixels are imported as
// RGB, so the file carries no alpha plane.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/picture.h"

namespace plumwick::media {

Result<std::vector<std::uint8_t>> encode_webp(const Picture& picture, float quality, bool with_alpha);

}  // namespace plumwick::media
