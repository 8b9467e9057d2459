/*
 * Turns a decoded picture into the two WebP files of a profile photo and their name. The crop
 * becomes a pixel rectangle inside the picture, both sizes are resampled from that rectangle, and
 * each is encoded at falling quality until it fits its budget.
 */
#include "engine/avatar/avatar_images.h"

#include <algorithm>
#include <cmath>

#include "engine/crypto/primitives.h"
#include "engine/media/encode_webp.h"

namespace plumwick::avatar {

media::PixelRect avatar_square(std::uint32_t width, std::uint32_t height, const std::optional<Crop>& crop) {
  const double w = width, h = height, s = std::min(w, h);
  double x, y, side;
  if (crop && std::isfinite(crop->x) && std::isfinite(crop->y) && std::isfinite(crop->size) && crop->size > 0) {
    // Fractions are of the width on both axes. With a 1000 × 600 picture and x, y and size all
    // 0.5, the side is 500 and the corner (500, 500); the clamp below then moves y up to 100.
    x = crop->x * w;
    y = crop->y * w;
    side = crop->size * w;
  } else {
    side = s;
    x = (w - s) / 2;
    y = (h - s) / 2;
  }
  // The side is settled first because the limits of x and y depend on it.
  side = std::clamp(side, 8.0, s);
  x = std::clamp(x, 0.0, w - side);
  y = std::clamp(y, 0.0, h - side);
  const double rx = std::round(x), ry = std::round(y), rs = std::max(1.0, std::round(side));
  media::PixelRect r;
  r.x = static_cast<std::uint32_t>(rx);
  r.y = static_cast<std::uint32_t>(ry);
  // Rounding corner and side separately can overshoot: width 10, x 0.5 and side 9.5 round to 1 and
  // 10, so the width is cut to 9.
  r.width = static_cast<std::uint32_t>(std::min(rs, w - rx));
  r.height = static_cast<std::uint32_t>(std::min(rs, h - ry));
  return r;
}

Result<std::vector<std::uint8_t>> webp_within(const media::Picture& rgba, std::size_t budget) {
  bool opaque = true;
  // Looks at the alpha bytes alone and stops at the first one below 255.
  for (std::size_t i = 3; i < rgba.rgba.size() && opaque; i += 4) opaque = rgba.rgba[i] == 255;
  for (float q : {86.f, 78.f, 68.f, 56.f, 44.f, 32.f}) {
    auto file = PW_TRY(media::encode_webp(rgba, q, !opaque));
    if (file.size() <= budget) return file;
  }
  return err("too_big");
}

Result<AvatarImages> make_avatar_images(const media::Picture& picture, const std::optional<Crop>& crop) {
  const media::PixelRect cut = avatar_square(picture.width, picture.height, crop);
  const media::Picture big = media::resample(picture, cut, 256, 256, media::ScaleFilter::lanczos3);
  const media::Picture little = media::resample(picture, cut, 64, 64, media::ScaleFilter::lanczos3);
  AvatarImages out;
  out.large = PW_TRY(webp_within(big, kLargeBudget));
  out.small = PW_TRY(webp_within(little, kSmallBudget));
  // Hashed after encoding, over the exact bytes to be stored, which is what avatar_store_file
  // compares.
  out.hash = crypto::sha256_hex(out.large);
  return out;
}

}  // namespace plumwick::avatar
