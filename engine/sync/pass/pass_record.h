// What one sync pass hands from step to step besides its results: the
// counts its pull, push and transfer steps keep of their work. Made at the
// start of the pass; nothing outside the pass's steps reads it.
#pragma once

#include <cstdint>

namespace plumwick::sync {

struct PassRecord {
  std::int64_t started_at = 0;  // Unix ms
};

}  // namespace plumwick::sync
