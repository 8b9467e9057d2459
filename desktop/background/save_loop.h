// The save loop: every 100 ms each open account's repository saves the open
// documents that are due. Accounts with a document that is live for their
// live session are flushed every tick, the others every third tick; an
// account without open documents is left alone. Between ticks the loop
// wakes when a live document's quiet window ends, so that its save (and
// the live push behind it) does not wait for the next tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error.h"

namespace plumwick::desktop {

class AppState;

inline constexpr std::chrono::milliseconds kSaveTick{100};

// One tick (counted from 1); forced ticks are the multiples of 3. Gives
// how long until the first live document of any account becomes due; none
// when none waits.
std::optional<std::chrono::milliseconds> save_tick(AppState& st, std::uint64_t tick);
// The wake-up between ticks: the accounts with live documents save those
// that are due. Gives the same as `save_tick`.
std::optional<std::chrono::milliseconds> save_due(AppState& st);
// The body of the thread "plumwick-tick"; ends at the first tick after the
// state started shutting down, without a last flush of its own.
void run_save_loop(AppState& st, std::chrono::milliseconds period = kSaveTick);
Result<void> start_save_loop(AppState& st, std::chrono::milliseconds period = kSaveTick);

}  // namespace plumwick::desktop
