/*
 * Decodes still and animated WebP files to RGBA with libwebp. The bitstream features are read
 * first, so the size limits apply before any raster is allocated, and they decide the path: stills
 * decode straight into the output, animations go through the animation decoder for one frame. Both
 * paths then take the orientation from the container's EXIF chunk.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <string_view>

#include "engine/media/exif_orientation.h"
#include "engine/media/picture_decoders.h"

namespace plumwick::media {

namespace {

// Walks the RIFF chunks from offset 12, past "RIFF", the size and "WEBP". The walk covers the
// whole file, because EXIF normally follows the image data. An empty span means no chunk was
// found, which the orientation parser reads as 1.
std::span<const std::uint8_t> webp_exif_chunk(std::span<const std::uint8_t> d) {
  std::size_t at = 12;
  while (d.size() - at >= 8 && at <= d.size()) {
    const std::uint64_t len = d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | std::uint64_t{d[at + 7]} << 24;
    const std::string_view type(reinterpret_cast<const char*>(d.data() + at), 4);
    // Keeps the span below inside the data and the addition to `at` from wrapping.
    if (len > d.size() - at - 8) break;
    if (type == "EXIF") return d.subspan(at + 8, static_cast<std::size_t>(len));
    // Payloads are padded to an even length: len = 5 advances by 8 + 5 + 1 = 14. If the final pad
    // byte is absent, `at` lands one past the end and the next check stops the walk.
    at += 8 + static_cast<std::size_t>(len) + (len & 1);
    if (at > d.size()) break;
  }
  return {};
}

// The first frame of an animation, on its canvas.
Result<DecodedPicture> decode_webp_first_frame(std::span<const std::uint8_t> bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(not_image_error());
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Only points at the caller's bytes, which must stay alive until the decoder is deleted.
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (!dec) return std::unexpected(not_image_error());
  WebPAnimInfo info;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The order counts: `info` is filled before its sides are tested, and no frame is decoded if
  // they fail.
  const bool ok = WebPAnimDecoderGetInfo(dec, &info) && picture_size_allowed(info.canvas_width, info.canvas_height) &&
                  WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
  DecodedPicture out;
  if (ok) {
    out.picture.width = info.canvas_width;
    out.picture.height = info.canvas_height;
    // The frame buffer belongs to the decoder, so it is copied before the decoder is deleted.
    out.picture.rgba.assign(frame, frame + std::size_t{info.canvas_width} * info.canvas_height * 4);
  }
  WebPAnimDecoderDelete(dec);
  if (!ok) return std::unexpected(not_image_error());
  return out;
}

}  // namespace

Result<DecodedPicture> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(not_image_error());
  if (!picture_size_allowed(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
    return std::unexpected(not_image_error());
  if (features.has_animation) {
    auto first = decode_webp_first_frame(bytes);
    if (first) first->orientation = exif_orientation(webp_exif_chunk(bytes));
    return first;
  }
  DecodedPicture out;
  out.picture.width = static_cast<std::uint32_t>(features.width);
  out.picture.height = static_cast<std::uint32_t>(features.height);
  out.picture.rgba.resize(std::size_t{out.picture.width} * out.picture.height * 4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.picture.rgba.data(), out.picture.rgba.size(),
                          static_cast<int>(out.picture.width * 4)))
    return std::unexpected(not_image_error());
  out.orientation = exif_orientation(webp_exif_chunk(bytes));
  return out;
}

}  // namespace plumwick::media
