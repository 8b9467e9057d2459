// Pictures from files: the format is recognised from the content (PNG,
// JPEG, WebP, BMP), never from the name; the EXIF orientation is applied so the
// picture comes out upright. See picture.h for the limits and errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/media/picture.h"

namespace plumwick::media {

Result<Picture> decode_picture(std::span<const std::uint8_t> bytes);
// A file over 40 MiB is "too_big" and is not read.
Result<Picture> load_picture(const std::string& path);

}  // namespace plumwick::media
