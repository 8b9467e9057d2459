/*
 * Turns each version text into a list of numbers, pads the shorter list with zeros and lets the
 * first differing pair decide.
 */
#include "engine/db/version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace plumwick::version {

namespace {

std::uint64_t part_number(std::string_view p) {
  // std::from_chars accepts no plus sign, so one is dropped first; "+" alone then counts 0.
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (ec != std::errc() || end != p.data() + p.size()) return 0;
  return n;
}

std::vector<std::uint64_t> parts(std::string_view v) {
  // Cut before splitting, so "2.0.0-beta.1" gives 2, 0, 0 and equals "2.0.0".
  if (auto dash = v.find('-'); dash != std::string_view::npos) v = v.substr(0, dash);
  std::vector<std::uint64_t> out;
  // Pushes at least one part: "" gives 0, "1." gives 1, 0.
  while (true) {
    auto dot = v.find('.');
    out.push_back(part_number(v.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::strong_ordering compare(std::string_view a, std::string_view b) {
  auto pa = parts(a), pb = parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = pa[i] <=> pb[i]; c != 0) return c;
  return std::strong_ordering::equal;
}

}  // namespace plumwick::version
