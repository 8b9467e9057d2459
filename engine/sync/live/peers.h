// The peer table's road from the server's presence events: a device joins
// a page, leaves it, or sends a presence message; `admit_peer` decides who
// may appear. Each change is announced to the interface (the page's `peers` notice).
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/events.h"
#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

// Whether `user` may be seen on `doc`: anyone in a personal space or where
// this account is a guest, this account's own user anywhere, else what the
// team check answers (nobody without one).
boost::asio::awaitable<bool> admit_peer(std::shared_ptr<LiveState> state, std::string doc, std::string user);

// A "presence" event already checked by the session (doc, from, not this
// device, a subscribed doc): "join", "leave", or a message in "data".
boost::asio::awaitable<void> on_presence_event(std::shared_ptr<LiveState> state, proto::EventV2 event);

}  // namespace plumwick::sync
