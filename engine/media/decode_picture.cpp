/*
 * Picks a decoder by the leading bytes, then turns the result upright and checks its smallest
 * side. Loading from a path only adds reading the file into memory before the same steps. Failures
 * inside a decoder all surface as the one "not_image" error.
 */
#include "engine/media/decode_picture.h"

#include <filesystem>
#include <fstream>

#include "engine/media/exif_orientation.h"
#include "engine/media/picture_decoders.h"

namespace plumwick::media {

namespace {

bool starts_with_bytes(std::span<const std::uint8_t> d, std::size_t at, std::string_view magic) {
  if (d.size() < at + magic.size()) return false;
  // The cast matters where char is signed: there '\x89' is negative and would not equal the byte
  // 0x89.
  return std::equal(magic.begin(), magic.end(), d.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

Result<Picture> decode_picture(std::span<const std::uint8_t> bytes) {
  // Starts as an error, so content that matches no signature fails without a branch of its own.
  Result<DecodedPicture> decoded = std::unexpected(not_image_error());
  if (starts_with_bytes(bytes, 0, "\x89PNG\r\n\x1A\n"))
    decoded = decode_png(bytes);
  else if (starts_with_bytes(bytes, 0, "\xFF\xD8\xFF"))
    decoded = decode_jpeg(bytes);
  else if (starts_with_bytes(bytes, 0, "RIFF") && starts_with_bytes(bytes, 8, "WEBP"))
    decoded = decode_webp(bytes);
  else if (starts_with_bytes(bytes, 0, "BM"))
    decoded = decode_bmp(bytes);
  if (!decoded) return std::unexpected(not_image_error());
  Picture p = apply_orientation(std::move(decoded->picture), decoded->orientation);
  if (p.width < kPictureSideMin || p.height < kPictureSideMin) return err("too_small");
  return p;
}

Result<Picture> load_picture(const std::string& path) {
  std::error_code ec;
  // The size is tested before the file is opened, so an oversized one costs no allocation.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return err(ec.message());
  if (size > kPictureFileMax) return err("too_big");
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(std::error_code(errno, std::generic_category()).message());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since it was measured gives a short count. One that grew is read only up to
  // the measured size.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return err("the file changed while it was read");
  return decode_picture(bytes);
}

}  // namespace plumwick::media
