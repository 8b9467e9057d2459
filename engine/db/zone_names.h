// The fixed table of time-zone names the engine accepts: every zone of the
// time-zone database and every backward-compatible link ("PRC", "GMT"), and
// nothing else (no "posix/" or "right/" copies, no "localtime"). A zone is
// held as its index in this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace plumwick::db::dates {

inline constexpr std::size_t kZoneCount = 597;
extern const std::array<std::string_view, kZoneCount> kZoneNames;

}  // namespace plumwick::db::dates
