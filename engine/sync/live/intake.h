// Live change intake: a "change" event of another device is applied at
// once when it follows what this device holds, held back (in memory, for
// about half a second) when a change before it is still missing, and left
// to the sync pass otherwise. Applying a change retries the held-back ones
// of its document.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/events.h"
#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

boost::asio::awaitable<void> live_change_intake(std::shared_ptr<LiveState> state, proto::EventV2 event);
// Retries the held-back changes of one document, in order of their "seq".
boost::asio::awaitable<void> apply_pending_changes(std::shared_ptr<LiveState> state, std::string doc);

}  // namespace plumwick::sync
