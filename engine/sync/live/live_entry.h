// Where the scheduler starts the account's live session (when the live
// flag is set): a live state over the context, recorded in it, and its
// session (live/account_live.cpp). The session ends by itself once the
// context is ending.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace plumwick::sync {

struct SyncContext;

void start_live_session(boost::asio::any_io_executor executor, std::shared_ptr<SyncContext> ctx);

}  // namespace plumwick::sync
