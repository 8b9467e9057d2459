// The wall clock: milliseconds since the Unix epoch, 0 before 1970. It is the
// system's clock unless a test put another in its place with
// `ScopedWallClock`; code that reads the time of day reads it here, so that
// a test can set it.
#pragma once

#include <cstdint>
#include <functional>

namespace plumwick {

std::int64_t wall_ms();

// Puts `clock` in the place of the wall clock for as long as it lives, for
// every thread; the clock before it comes back at its end. Nest them
// innermost last.
class ScopedWallClock {
 public:
  explicit ScopedWallClock(std::function<std::int64_t()> clock);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  std::function<std::int64_t()> before_;
};

}  // namespace plumwick
