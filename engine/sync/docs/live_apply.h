// What applying one change received on the live connection came to: applied
// (or there already), out of order (an earlier change is missing: the change
// waits), or left to the next pass.
#pragma once

#include <cstdint>

namespace plumwick::sync {

enum class LiveApply : std::uint8_t { applied, out_of_order, left_to_pass };

}  // namespace plumwick::sync
