#include "engine/db/numbers.h"

#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace plumwick::db {

std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::string_view trim_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_blank(text).empty(); }

}  // namespace plumwick::db
