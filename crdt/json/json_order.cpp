// The one text order of the document model: UTF-16 code units.
#include "crdt/json/json.h"

namespace plumwick::json {
namespace {

// Walks a UTF-8 text as UTF-16 code units. A malformed byte counts as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view s) : s_(s) {}

  bool done() const { return pending_ == 0 && i_ >= s_.size(); }

  std::uint16_t next() {
    if (pending_ != 0) {
      const std::uint16_t u = pending_;
      pending_ = 0;
      return u;
    }
    const std::uint32_t cp = decode();
    if (cp < 0x10000) return static_cast<std::uint16_t>(cp);
    const std::uint32_t v = cp - 0x10000;
    pending_ = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
    return static_cast<std::uint16_t>(0xD800 + (v >> 10));
  }

 private:
  std::uint32_t decode() {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
    const unsigned char c = at(i_);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i_;
      return c;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    if (n == 0 || s_.size() - i_ < n) {
      ++i_;
      return 0xFFFD;
    }
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char b = at(i_ + k);
      if ((b & 0xC0) != 0x80) {
        ++i_;
        return 0xFFFD;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    i_ += n;
    return cp;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::uint16_t pending_ = 0;
};

}  // namespace

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  // Bytes agree with UTF-16 order up to the first differing byte when both
  // sides are ASCII there; only a non-ASCII difference needs decoding.
  std::size_t i = 0;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() <=> b.size();
  const auto ca = static_cast<unsigned char>(a[i]);
  const auto cb = static_cast<unsigned char>(b[i]);
  if (ca < 0x80 && cb < 0x80) return ca <=> cb;
  // Restart at the beginning of the character holding the difference.
  std::size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
  Utf16Units ua(a.substr(start)), ub(b.substr(start));
  while (!ua.done() && !ub.done()) {
    const std::uint16_t x = ua.next();
    const std::uint16_t y = ub.next();
    if (x != y) return x <=> y;
  }
  if (ua.done() && ub.done()) return std::strong_ordering::equal;
  return ua.done() ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace plumwick::json
