/*
 * Decodes a JPEG to RGBA through libjpeg, whose errors arrive as a jump instead of a return value.
 * The public function owns the output and passes it down by reference, so the function that calls
 * setjmp holds only plain data. Orientation is only recorded here, not applied.
 */
#include <cstring>

#include "engine/media/exif_orientation.h"
#include "engine/media/jpeg_errors.h"
#include "engine/media/picture_decoders.h"

namespace plumwick::media {

namespace {

// Decodes into `out`, which the caller owns: a failure inside the library
// jumps back here, over the library's frames only, and no object with a
// destructor lives in this frame. Returns false on any failure.
bool jpeg_read_into(std::span<const std::uint8_t> bytes, DecodedPicture& out) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_jumping_errors(errors);
  // Must be armed before the first library call that can fail. It returns 0 now and 1 when an
  // error jumps back.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kPictureAllocMax);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Has to precede the header read, which is when markers are either kept or dropped.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (!picture_size_allowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // APP1 also carries data other than EXIF, for which the parser answers 1, so the search goes on
  // to the next segment.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const int o = exif_orientation(std::span<const std::uint8_t>(m->data, m->data_length));
    if (o != 1) {
      out.orientation = o;
      break;
    }
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // The library does not convert CMYK to RGB, so those files come out as four inks and are
  // converted below.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  out.picture.width = cinfo.output_width;
  out.picture.height = cinfo.output_height;
  out.picture.rgba.resize(w * h * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.picture.rgba.data() + std::size_t{cinfo.output_scanline} * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (cmyk) {
    // Adobe's CMYK files store the inks inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    for (std::size_t i = 0; i < w * h * 4; i += 4) {
      std::uint8_t* px = out.picture.rgba.data() + i;
      // After this, k and v measure light, not ink: v = 200 with k = 128 gives 200 * 128 / 255 =
      // 100.
      const unsigned k = inverted ? px[3] : 255u - px[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? px[c] : 255u - px[c];
        px[c] = static_cast<std::uint8_t>(v * k / 255);
      }
      px[3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<DecodedPicture> decode_jpeg(std::span<const std::uint8_t> bytes) {
  DecodedPicture out;
  if (!jpeg_read_into(bytes, out)) return std::unexpected(not_image_error());
  return out;
}

}  // namespace plumwick::media
