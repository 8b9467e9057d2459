/*
 * Serves one interface from two time sources, chosen at construction: the real steady clock, or an
 * atomic nanosecond count that advance() adds to.
 */
#include "desktop/base/wait_clock.h"

#include <algorithm>

namespace plumwick::desktop {

namespace {
constexpr std::chrono::milliseconds kManualLook{1};
}  // namespace

WaitClock::WaitClock(bool manual) : manual_(manual) {
  manual_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

std::shared_ptr<WaitClock> WaitClock::system() {
  // Built on the first call and then shared by every caller.
  static const std::shared_ptr<WaitClock> clock(new WaitClock(false));
  return clock;
}

std::shared_ptr<WaitClock> WaitClock::manual() { return std::shared_ptr<WaitClock>(new WaitClock(true)); }

WaitClock::time_point WaitClock::now() const {
  if (!manual_) return std::chrono::steady_clock::now();
  return time_point(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(manual_ns_.load())));
}

void WaitClock::advance(duration step) {
  if (manual_) manual_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count());
}

WaitClock::duration WaitClock::real_wait(duration left) const {
  if (!manual_) return left;
  // On a manual clock, 250 ms left gives a wait of 1 ms, and 0.2 ms left gives 0.2 ms, so the wait
  // never overshoots the time left.
  return std::min<duration>(left, kManualLook);
}

}  // namespace plumwick::desktop
