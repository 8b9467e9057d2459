// The live session of an account: one task that holds the event connection
// while the account syncs in real time. It starts the live side's four
// background tasks (subscription, presence sender, live push, expiry of
// held-back changes), then connects, reads and reconnects with back-off
// (1 s doubling to 60 s, plus up to a quarter of random jitter; 60 s after
// a refused token) until the device is found revoked or `stop` is set.
// Events are handled one at a time, in arrival order; a connection ends on
// a close, a read error or 75 s without any frame, and a ping goes out
// every 20 s.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/events.h"
#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

// Starts the session and its background tasks on the state's executor.
void start_live(std::shared_ptr<LiveState> state);
// Stops the account's sync side (`SyncContext::halt`): every wait ends and
// the current connection is closed, so that the session and its tasks end.
void stop_live(const std::shared_ptr<LiveState>& state);

boost::asio::awaitable<void> live_session(std::shared_ptr<LiveState> state);
// Acts on one event of the server (the session's dispatch).
boost::asio::awaitable<void> dispatch_event(std::shared_ptr<LiveState> state, proto::EventV2 event);

// The wait before the next attempt: the delay plus jitter drawn from
// `random` (0 to a quarter of the delay, in ms).
std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::uint64_t random);
// The delay after this one: doubled, at most `max`.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds max);

}  // namespace plumwick::sync
