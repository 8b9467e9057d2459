/*
 * Encodes a text with libqrencode and draws the symbol as one SVG path over a white square. The
 * first try is at level M; a large result is encoded again at level L before drawing.
 */
#include "desktop/cmd_app/qr_svg.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace plumwick::desktop {

namespace {

constexpr int kQuiet = 4;
constexpr int kTargetPixels = 264;
constexpr int kLevelLFrom = 17;

struct FreeCode {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

// Mixed segments for ordinary text; a text holding NUL (which the segment
// splitter cannot see past) goes whole as 8-bit data.
Result<Code> encode(std::string_view text, QRecLevel level) {
  // Cleared because errno is read below to tell why encoding failed, and an old value would give
  // the wrong message.
  errno = 0;
  const std::string owned(text);
  QRcode* code = owned.find('\0') == std::string::npos
                     ? QRcode_encodeString(owned.c_str(), 0, level, QR_MODE_8, 1)
                     : QRcode_encodeData(static_cast<int>(owned.size()),
                                         reinterpret_cast<const unsigned char*>(owned.data()), 0, level);
  if (code) return Code(code);
  switch (errno) {
    case ERANGE:
      return err("data too long");
    case ENOMEM:
      return err("out of memory");
    default:
      return err("invalid character");
  }
}

std::string render(const QRcode& code) {
  const int n = code.width;
  // Whole pixels per module keep the edges sharp: n = 21 gives 264 / 29 = 9 and a side of 261,
  // while n = 177 gives 1, raised to 2, and a side of 370.
  const int s = std::max(2, kTargetPixels / (n + 2 * kQuiet));
  const int size = (n + 2 * kQuiet) * s;
  std::string path;
  path.reserve(static_cast<std::size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The lowest bit of a module's byte says whether it is dark.
      if (!(code.data[y * n + x] & 1)) continue;
      fmt::format_to(std::back_inserter(path), "M{} {}h{}v{}h-{}z", (x + kQuiet) * s, (y + kQuiet) * s, s, s, s);
    }
  }
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect width=\"{0}\" height=\"{0}\" fill=\"#FFFFFF\"/>"
      "<path fill=\"#16191F\" d=\"{1}\"/></svg>",
      size, path);
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  Code code = PW_TRY(encode(text, QR_ECLEVEL_M));
  // Less error correction can fit the same text in fewer, larger modules.
  if (code->version >= kLevelLFrom) code = PW_TRY(encode(text, QR_ECLEVEL_L));
  return render(*code);
}

}  // namespace plumwick::desktop
