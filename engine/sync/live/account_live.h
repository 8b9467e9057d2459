// The live side of an account's sync context: a live state over the
// context's signals, locks and sets, with its ports onto the rest of the
// sync side (a change received live goes through the pull's checks, a live
// push seals like the outbox push, keys and device certificates come from
// the account's caches, the connection shows in the published status), and
// its start by the scheduler (live/live_entry.h).
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "engine/sync/live/live_state.h"

namespace plumwick::sync {

struct SyncContext;

// The live side's ports onto the account of `ctx`. The context must outlive
// them (the live state that holds them holds the context).
LivePorts context_ports(SyncContext& ctx);

// A live state over the context, recorded in it so that the commands find
// it; not started.
std::shared_ptr<LiveState> open_live_state(boost::asio::any_io_executor executor, std::shared_ptr<SyncContext> ctx,
                                           LiveTimings timings = {});

}  // namespace plumwick::sync
