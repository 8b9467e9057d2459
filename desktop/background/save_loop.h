// The save loop: every 100 ms each open account's repository saves the open
// documents that are due. Accounts with a document that is live for their
// live session are flushed every tick, the others every third tick; an
// account without open documents is left alone.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/error.h"

namespace plumwick::desktop {

class AppState;

inline constexpr std::chrono::milliseconds kSaveTick{100};

// One tick (counted from 1); forced ticks are the multiples of 3.
void save_tick(AppState& st, std::uint64_t tick);
// The body of the thread "plumwick-tick"; ends at the first tick after the
// state started shutting down, without a last flush of its own.
void run_save_loop(AppState& st, std::chrono::milliseconds period = kSaveTick);
Result<void> start_save_loop(AppState& st, std::chrono::milliseconds period = kSaveTick);

}  // namespace plumwick::desktop
