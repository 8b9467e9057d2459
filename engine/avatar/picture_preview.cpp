/*
 * Makes a JPEG data URL from a picture, shrinking it first when its longer side exceeds the limit.
 * The reported width and height are those of the preview, not of the source.
 */
#include "engine/avatar/picture_preview.h"

#include <algorithm>
#include <cmath>

#include "common/base64.h"
#include "engine/media/decode_picture.h"
#include "engine/media/encode_jpeg.h"
#include "engine/media/resample.h"

namespace plumwick::avatar {

Result<AvatarPreview> preview_of_picture(const media::Picture& picture) {
  const media::Picture* shown = &picture;
  // Declared outside the branch because shown may point to it until the end of the function.
  media::Picture scaled;
  if (std::max(picture.width, picture.height) > kPreviewSide) {
    // The smaller ratio fits both sides: 4000 × 3000 gives 0.32 and 1280 × 960. For 10000 × 2 the
    // height rounds to 0 and is raised to 1.
    const double ratio = std::min(double(kPreviewSide) / picture.width, double(kPreviewSide) / picture.height);
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(picture.width * ratio)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(picture.height * ratio)));
    scaled = media::resample(picture, {0, 0, picture.width, picture.height}, w, h, media::ScaleFilter::triangle);
    shown = &scaled;
  }
  // Widening to size_t first keeps the product out of 32-bit arithmetic.
  std::vector<std::uint8_t> rgb(std::size_t{shown->width} * shown->height * 3);
  for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
    rgb[o] = shown->rgba[i];
    rgb[o + 1] = shown->rgba[i + 1];
    rgb[o + 2] = shown->rgba[i + 2];
  }
  const auto jpeg = PW_TRY(media::encode_jpeg_rgb(rgb, shown->width, shown->height, 88));
  return AvatarPreview{"data:image/jpeg;base64," + base64::encode_std(jpeg), shown->width, shown->height};
}

Result<AvatarPreview> picture_preview(const std::string& path) {
  const media::Picture picture = PW_TRY(media::load_picture(path));
  return preview_of_picture(picture);
}

}  // namespace plumwick::avatar
