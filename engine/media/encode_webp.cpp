/*
 * Encodes an RGBA picture as lossy WebP through libwebp. Pixels are imported into the library's
 * own picture, encoded into a growing memory writer, and copied out before the writer is cleared.
 * The library's picture and the writer are released separately.
 */
#include "engine/media/encode_webp.h"

#include <webp/encode.h>

namespace plumwick::media {

Result<std::vector<std::uint8_t>> encode_webp(const Picture& p, float quality, bool with_alpha) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return err("webp encoder unavailable");
  config.quality = quality;
  config.lossless = 0;
  config.alpha_compression = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return err("webp encoder unavailable");
  // Set before the import, which chooses its storage by this flag and allocates by the sides set
  // below.
  pic.use_argb = 1;
  pic.width = static_cast<int>(p.width);
  pic.height = static_cast<int>(p.height);
  std::vector<std::uint8_t> rgb;
  int imported;
  if (with_alpha) {
    imported = WebPPictureImportRGBA(&pic, p.rgba.data(), static_cast<int>(p.width * 4));
  } else {
    rgb.resize(std::size_t{p.width} * p.height * 3);
    // The bound comes from the RGBA buffer and the target's size from the sides, so `rgba` must
    // hold exactly width * height * 4 bytes.
    for (std::size_t i = 0, o = 0; i < p.rgba.size(); i += 4, o += 3) {
      rgb[o] = p.rgba[i];
      rgb[o + 1] = p.rgba[i + 1];
      rgb[o + 2] = p.rgba[i + 2];
    }
    imported = WebPPictureImportRGB(&pic, rgb.data(), static_cast<int>(p.width * 3));
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  // A failed import skips the encoder. A quality outside 0 to 100 makes the encoder itself fail.
  const bool ok = imported && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return err("webp encoding failed");
  }
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace plumwick::media
