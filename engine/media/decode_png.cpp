#include <png.h>

#include <cstring>
#include <string_view>

#include "engine/media/exif_orientation.h"
#include "engine/media/picture_decoders.h"

namespace plumwick::media {

namespace {

// The eXIf chunk before the image data, when there is one.
std::span<const std::uint8_t> png_exif_chunk(std::span<const std::uint8_t> d) {
  std::size_t at = 8;
  while (d.size() - at >= 12) {
    const std::uint64_t len = std::uint64_t{d[at]} << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(d.data() + at + 4), 4);
    if (len > d.size() - at - 12) break;
    if (type == "eXIf") return d.subspan(at + 8, static_cast<std::size_t>(len));
    if (type == "IDAT" || type == "IEND") break;
    at += 12 + static_cast<std::size_t>(len);
  }
  return {};
}

}  // namespace

Result<DecodedPicture> decode_png(std::span<const std::uint8_t> bytes) {
  // The simplified reader reports errors by its return value; the header is
  // read (and checked here) before anything of the picture's size exists.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::unexpected(not_image_error());
  if (!picture_size_allowed(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(not_image_error());
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedPicture out;
  out.picture.width = image.width;
  out.picture.height = image.height;
  out.picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(not_image_error());
  }
  png_image_free(&image);
  out.orientation = exif_orientation(png_exif_chunk(bytes));
  return out;
}

}  // namespace plumwick::media
