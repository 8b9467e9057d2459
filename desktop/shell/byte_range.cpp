/*
 * Turns a file size and an optional Range value into the status, start and length of a body.
 * plan_range works with inclusive positions and converts them to a length only after the
 * unsatisfiable cases have returned. content_range subtracts 1 from that length, so it needs a 206
 * plan, whose length is at least 1.
 */
#include "desktop/shell/byte_range.h"

#include <fmt/format.h>

namespace plumwick::desktop::shell {

namespace {

// An unsigned decimal: an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so a number beyond 64 bits reads as missing instead of wrapping.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

RangePlan plan_range(std::uint64_t size, std::optional<std::string_view> range) {
  RangePlan plan;
  plan.total = size;
  if (!range || !range->starts_with("bytes=")) {
    plan.length = size;
    return plan;
  }
  std::string_view spec = range->substr(6);
  const auto dash = spec.find('-');
  const std::string_view first = spec.substr(0, dash);
  const std::string_view second = dash == std::string_view::npos ? std::string_view() : spec.substr(dash + 1);
  const std::uint64_t end = size == 0 ? 0 : size - 1;
  std::uint64_t start = 0, last = end;
  if (first.empty()) {
    const std::uint64_t n = read_number(second).value_or(0);
    // With size 1000, "bytes=-200" starts at 800 and "bytes=-5000" at 0; "bytes=-0" starts at 1000
    // and so ends as 416.
    start = n > size ? 0 : size - n;
  } else {
    start = read_number(first).value_or(0);
    if (auto b = read_number(second)) last = std::min(*b, end);
    // The outer test keeps the sum from wrapping for a huge start.
    if (start <= UINT64_MAX - (kMaxRangeBytes - 1)) last = std::min(last, start + (kMaxRangeBytes - 1));
  }
  if (start >= size || last < start) {
    plan.status = 416;
    return plan;
  }
  plan.status = 206;
  plan.start = start;
  plan.length = last - start + 1;
  return plan;
}

std::string content_range(const RangePlan& plan) {
  return fmt::format("bytes {}-{}/{}", plan.start, plan.start + plan.length - 1, plan.total);
}

}  // namespace plumwick::desktop::shell
