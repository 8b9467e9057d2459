/*
 * Compresses packed RGB rows into a JPEG in memory with libjpeg. The public function checks the
 * input and owns the result vector, while the inner one runs the library under setjmp and only
 * fills a raw pointer and size. The bytes are then copied into the vector.
 */
#include "engine/media/encode_jpeg.h"

#include <cstdlib>

#include "engine/media/jpeg_errors.h"

namespace plumwick::media {

namespace {

// The library's memory buffer is handed back through `mem`/`size`; no object
// with a destructor lives in this frame (see decode_jpeg.cpp).
bool jpeg_write_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality,
                    unsigned char*& mem, unsigned long& size) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_jumping_errors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs the input colour space set above. It also resets the sampling factors and tables, so the
  // quality and the loop below must come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    // The defaults halve the chroma resolution, while equal factors of 1 keep each component at
    // full size.
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library takes a non-const pointer but only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and stores the final buffer and length in `mem` and `size`, which are
  // not complete before this.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || rgb.size() < std::size_t{width} * height * 3) return err("jpeg encoding failed");
  // A null buffer tells the library to allocate its own with malloc, hence std::free below and not
  // delete.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_write_rgb(rgb, width, height, quality, mem, size);
  std::vector<std::uint8_t> out;
  if (ok && mem) out.assign(mem, mem + size);
  std::free(mem);
  if (!ok) return err("jpeg encoding failed");
  return out;
}

}  // namespace plumwick::media
