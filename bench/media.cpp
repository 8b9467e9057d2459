// Profile photos, link previews and voice notes:
//   avatar_prepare_4000x3000  a 4000 × 3000 JPEG decoded, both WebP photos and
//                             the crop dialog's preview made; ref: libjpeg-turbo
//                             decoding the same JPEG plus libwebp encoding one
//                             256 × 256 picture
//   page_meta_200kb           the title and description of a 200 KB page; ref:
//                             one memchr pass for '<' over the same page
//   remux_10min               a 10-minute WebM voice note (20 ms Opus packets)
//                             rewritten as Ogg Opus; ref: copying the same bytes
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <webp/encode.h>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/picture_preview.h"
#include "engine/io/page_meta.h"
#include "engine/media/decode_picture.h"
#include "engine/media/testing/picture_files.h"
#include "engine/media/testing/webm_builder.h"
#include "engine/media/voice_audio.h"

using namespace plumwick;

namespace {

// Returns the middle sorted time: 3 runs give index 1, 15 give index 7. An even count would give
// the upper of the two middle values, and runs must be at least 1, since an empty vector has no
// element to return.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(bench::time_ms(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A photo-like picture: smooth shading with some texture.
media::Picture photo_picture(std::uint32_t w, std::uint32_t h) {
  // The shaded base comes from gradient_picture. The noise laid over it starts from a fixed seed,
  // so every call with the same size adds the same noise and both sides of a figure work on
  // repeatable input.
  media::Picture p = media::testing::gradient_picture(w, h);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
    seed = seed * 1664525 + 1013904223;
    // Four bits of the seed's top byte give 0 to 15, so n runs from -8 to 7. One n serves red,
    // green and blue, which changes brightness and not hue; alpha is left alone. The clamp matters
    // at the ends: 252 + 7 is 259 and becomes 255 instead of wrapping to 3.
    const int n = static_cast<int>((seed >> 24) & 15) - 8;
    for (int c = 0; c < 3; ++c) p.rgba[i + c] = static_cast<std::uint8_t>(std::clamp(p.rgba[i + c] + n, 0, 255));
  }
  return p;
}

void plain_jpeg_decode(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // Set before jpeg_create_decompress, which already reports its own errors through it. The
  // standard handler ends the process on a fatal error, so the calls below have no failure path.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between the header read, which sets the default output colour space, and the
  // start of decompression, which fixes it. RGB is what makes 3 bytes per pixel right below.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is known only after jpeg_start_decompress. For 4000 × 3000 this is 36,000,000
  // bytes; later runs find the vector already that long.
  out.resize(std::size_t{cinfo.output_width} * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline is advanced by jpeg_read_scanlines itself, so it serves both as the loop's
    // counter and as the index of the next row to fill.
    JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void avatar_prepare() {
  const auto jpeg = media::testing::jpeg_file(photo_picture(4000, 3000), 90);
  // Assigned and not added to in each run, so it ends as the byte count of one pair of photos.
  std::size_t sizes = 0;
  const double value = median_ms(3, [&] {
    auto picture = media::decode_picture(jpeg);
    bench::must(picture.has_value(), "decode");
    auto images = avatar::make_avatar_images(*picture, std::nullopt);
    bench::must(images.has_value(), "avatar images");
    auto preview = avatar::preview_of_picture(*picture);
    bench::must(preview.has_value(), "preview");
    sizes = images->large.size() + images->small.size();
  });
  const media::Picture small = photo_picture(256, 256);
  std::vector<std::uint8_t> rgb(256 * 256 * 3);
  // Drops alpha, as the reference encoder takes packed RGB: pixel 1 is copied from bytes 4 to 6
  // into bytes 3 to 5.
  for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) std::memcpy(&rgb[o], &small.rgba[i], 3);
  std::vector<std::uint8_t> decoded;
  const double ref = median_ms(3, [&] {
    plain_jpeg_decode(jpeg, decoded);
    std::uint8_t* out = nullptr;
    // The stride is 768 bytes, with no padding between rows. A result of 0 means failure;
    // otherwise the library has allocated the output, which WebPFree must release in each run.
    const std::size_t n = WebPEncodeRGB(rgb.data(), 256, 256, 256 * 3, 86, &out);
    bench::must(n > 0, "webp reference");
    WebPFree(out);
  });
  bench::print_figure("avatar_prepare_4000x3000", value, "ms",
                      bench::ref_members(value, ref) + ",\"photo_bytes\":" + std::to_string(sizes));
}

void page_meta_figure() {
  std::string page = "<!doctype html><HTML><head><TITLE>A &amp; B</TITLE>";
  while (page.size() < 199'000) {
    page += "<div class=\"row\"><span data-name=\"x\">text text text</span><a href=\"/p\">link</a></div>\n";
    page += "<META name=\"keywords\" content=\"one, two\">\n";
  }
  // The description comes last, so finding it takes a pass over the whole page, past every
  // keywords tag. The upper-case names and the entities make the parser fold case and decode.
  page += "<meta property=\"OG:Description\" content=\"The end &quot;here&quot;\"></head><body></body></html>";
  std::size_t found = 0;
  const double value = median_ms(15, [&] {
    const io::PageMeta m = io::page_meta(page);
    found = m.description ? 1 : 0;
  });
  bench::must(found == 1, "page meta");
  std::size_t opens = 0;
  const double ref = median_ms(15, [&] {
    opens = 0;
    const char* p = page.data();
    const char* end = p + page.size();
    // Ends when memchr returns null. After a '<' in the last byte, p equals end and the length is
    // 0, which also gives null.
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
      ++opens;
      ++p;
    }
  });
  bench::must(opens > 0, "memchr reference");
  bench::print_figure("page_meta_200kb", value, "ms", bench::ref_members(value, ref));
}

void remux_figure() {
  // 30,000 packets of 20 ms make 600,000 ms, which the duration check below accepts with up to a
  // second missing.
  const auto webm = media::testing::webm_recording(30'000, 60, media::testing::webm_opus_head(1, 312));
  std::uint64_t duration = 0;
  const double value = median_ms(7, [&] {
    auto ogg = media::webm_to_ogg(webm, 7);
    bench::must(ogg.has_value(), "remux");
    duration = ogg->duration_ms;
  });
  bench::must(duration > 599'000, "ten minutes");
  std::vector<std::uint8_t> copy;
  const double ref = median_ms(7, [&] {
    copy = webm;
    bench::must(copy.size() == webm.size(), "copy");
  });
  bench::print_figure("remux_10min", value, "ms",
                      bench::ref_members(value, ref) + ",\"input_mb\":" + std::to_string(webm.size() / 1e6));
}

}  // namespace

// Without arguments every figure runs; otherwise only those whose full name is given, and an
// unknown name runs nothing.
int main(int argc, char** argv) {
  auto wanted = [&](std::string_view name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (name == argv[i]) return true;
    return false;
  };
  if (wanted("avatar_prepare_4000x3000")) avatar_prepare();
  if (wanted("page_meta_200kb")) page_meta_figure();
  if (wanted("remux_10min")) remux_figure();
}
