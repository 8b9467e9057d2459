// Byte ranges of attachment answers: which part of a file one request gets.
//
// Only a "Range" value that begins with "bytes=" is read; anything else asks
// for the whole file (200). "bytes=A-B" gives A..B, cut at the file's end and
// at 4 MiB from A; "bytes=-N" gives the last N bytes (uncapped); a part that
// is not a number reads as missing. A start at or past the end, or an end
// before the start, is not satisfiable (416, no body).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumwick::desktop::shell {

// At most this many bytes answer a range with an explicit start.
inline constexpr std::uint64_t kMaxRangeBytes = 4u << 20;

struct RangePlan {
  int status = 200;          // 200, 206 or 416
  std::uint64_t start = 0;   // first byte of the body (0 for 200 and 416)
  std::uint64_t length = 0;  // bytes of the body
  std::uint64_t total = 0;   // the file's size
};

RangePlan plan_range(std::uint64_t size, std::optional<std::string_view> range);

// "bytes FIRST-LAST/TOTAL" for a 206 answer.
std::string content_range(const RangePlan& plan);

}  // namespace plumwick::desktop::shell
