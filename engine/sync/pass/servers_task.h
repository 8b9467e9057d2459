// The account's second task beside the scheduler: asks its servers what
// they offer (the server information, whose probe learns further addresses
// and reorders the list, and the capabilities kept for later readers) until
// one round succeeds, at most 20 rounds 30 s apart, and then ends by itself.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace plumwick::sync {

struct SyncContext;

inline constexpr int kServerRounds = 20;
inline constexpr std::chrono::seconds kServerRoundPause{30};

// Ends at once when the account's tasks are halted or the device revoked.
boost::asio::awaitable<void> account_servers_task(std::shared_ptr<SyncContext> ctx);

}  // namespace plumwick::sync
