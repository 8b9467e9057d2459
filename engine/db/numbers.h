// Small conversions of numbers and texts that the engine's readers share.
#pragma once

#include <cstdint>
#include <string_view>

namespace plumwick::db {

// Truncated toward zero into the signed 64-bit range; NaN is 0.
std::int64_t saturating_i64(double x);
// True when the text holds only Unicode white space (or nothing).
bool is_blank(std::string_view text);
// The text without leading and trailing Unicode white space.
std::string_view trim_blank(std::string_view text);

}  // namespace plumwick::db
