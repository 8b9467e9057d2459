// The shape of a sync pass's steps (the pass runs them in its order, in
// pass/pass.cpp; each is declared beside its definition). Each is a task on
// the account's runtime that waits at its server requests and returns
// success or a `SyncError`; a step that runs per space is called once per
// entry of the space list.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/store/sync_rows.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::sync {

struct SyncContext;
struct PassRecord;

using transport::SyncError;
using transport::SyncResult;
template <class T>
using Step = boost::asio::awaitable<SyncResult<T>>;

// One space as the pass walks it: {id, kind, role, epoch, pulled_seq,
// docs_seq, roster_n}.
using SpaceRow = store::SpaceSyncRow;
// Personal space first, then the active memberships, then guest spaces.
using SpaceList = std::vector<SpaceRow>;

}  // namespace plumwick::sync
