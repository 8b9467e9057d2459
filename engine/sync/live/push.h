// Live push: while the live connection is up, the unsent outbox rows of
// the pages the server confirmed as subscribed leave at once, one "push"
// frame at a time, each waiting (10 s at most) for its "ack" or "nack".
// An acknowledged row leaves the outbox and, when nothing is missing
// before it, raises its document's applied sequence. Whatever is not sent
// live stays in the outbox for the sync pass, which is woken; nothing is
// dropped here.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

inline constexpr std::int64_t kLivePushBatch = 500;
inline constexpr std::size_t kMaxLiveChangeData = 40960;

// One run: true when something was acknowledged and nothing of a
// subscribed page was left to the pass (another run may find more).
boost::asio::awaitable<SyncResult<bool>> live_push(std::shared_ptr<LiveState> state);
boost::asio::awaitable<void> live_push_driver(std::shared_ptr<LiveState> state);

}  // namespace plumwick::sync
