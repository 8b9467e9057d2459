/*
 * Repeats the capability query until it reports success, checking for the account's end before and
 * after each one and pausing on the halt signal between failed rounds.
 */
#include "engine/sync/pass/servers_task.h"

#include "engine/sync/account/operations.h"
#include "engine/sync/base/context.h"

namespace plumwick::sync {

boost::asio::awaitable<void> account_servers_task(std::shared_ptr<SyncContext> ctx) {
  for (int round = 0; round < kServerRounds && !ctx->ending(); ++round) {
    auto asking = account::account_capabilities(ctx->account);
    if (co_await std::move(asking)) co_return;
    if (ctx->ending()) co_return;
    auto pausing = ctx->halt_wake.wait_for(kServerRoundPause);
    co_await std::move(pausing);
  }
}

}  // namespace plumwick::sync
