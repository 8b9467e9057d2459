// Two small tasks of the live side. `live_subscribe` keeps the server told
// which pages are open here (at most 64 ids, in byte order, only pages the
// server knows: key version 1 or more, not deleted), at most one "sub"
// frame per 500 ms and none while the list is unchanged.
// `live_expire_pending` drops held-back live changes after about half a
// second and wakes the pass to fetch them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

inline constexpr std::size_t kMaxSubscribed = 64;

// The pages to subscribe: open, known to the server, not deleted; sorted,
// the first 64.
std::vector<std::string> pages_to_subscribe(LiveState& state);

boost::asio::awaitable<void> live_subscribe(std::shared_ptr<LiveState> state);
boost::asio::awaitable<void> live_expire_pending(std::shared_ptr<LiveState> state);

}  // namespace plumwick::sync
