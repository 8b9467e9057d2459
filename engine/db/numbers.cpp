/*
 * Clamps doubles into the signed 64-bit range and leaves white-space trimming to the text units.
 */
#include "engine/db/numbers.h"

#include <cmath>
#include <limits>

#include "crdt/units/text_units.h"

namespace plumwick::db {

std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  // The bound is 2^63, the first double past the range; casting it would be undefined.
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::string_view trim_blank(std::string_view text) { return utf::trim_white_space(text); }

bool is_blank(std::string_view text) { return trim_blank(text).empty(); }

}  // namespace plumwick::db
