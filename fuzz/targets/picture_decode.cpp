// The decoders of picked pictures (PNG, JPEG, WebP, BMP, recognised from the
// content, with their EXIF orientation): any bytes give a picture within the
// limits, whose raster holds exactly its pixels, or one of the errors.
#include <string>

#include "engine/media/decode_picture.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(picture_decode) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  auto picture = media::decode_picture(bytes);
  if (!picture) {
    const std::string& m = picture.error().message;
    PW_FUZZ_CHECK(m == "not_image" || m == "too_small", "a failure is one of the picture errors");
    return;
  }
  PW_FUZZ_CHECK(media::picture_size_allowed(picture->width, picture->height), "the limits hold");
  PW_FUZZ_CHECK(picture->width >= media::kPictureSideMin && picture->height >= media::kPictureSideMin, "no tiny picture");
  PW_FUZZ_CHECK(picture->rgba.size() == std::size_t{picture->width} * picture->height * 4, "the raster is whole");
}
