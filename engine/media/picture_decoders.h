// The decoders behind decode_picture, one per format. Each checks the
// header's size against the limits before it allocates the raster, and
// reports the EXIF orientation it found (1 when none).
#pragma once

#include <cstdint>
#include <span>

#include "engine/media/picture.h"

namespace plumwick::media {

struct DecodedPicture {
  Picture picture;
  int orientation = 1;
};

Result<DecodedPicture> decode_png(std::span<const std::uint8_t> bytes);
Result<DecodedPicture> decode_jpeg(std::span<const std::uint8_t> bytes);
Result<DecodedPicture> decode_webp(std::span<const std::uint8_t> bytes);
Result<DecodedPicture> decode_bmp(std::span<const std::uint8_t> bytes);

}  // namespace plumwick::media
