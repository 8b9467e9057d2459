/*
 * Fetches the keys of a space, has install_space_keys check and store them, and turns its
 * two-level result into either a local error or an integrity error.
 */
#include "engine/sync/spaces/space_keys.h"

#include <fmt/format.h>

#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

Step<void> pull_space_keys(SyncContext& ctx, const std::string& space) {
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::get_space_keys(*account.transport(), token, space);
  auto answer = co_await std::move(call);
  if (!answer) co_return transport::fail(std::move(answer).error());
  auto installed = install_space_keys(account_keys(ctx).cache(), account.store(), account.user_keys(), space, *answer);
  // Keys that could not be stored are not cached either: the step fails
  // and the next one fetches them again.
  if (!installed) co_return transport::fail(transport::internal_error(installed.error()));
  // The outer result told whether storing worked; this inner one tells whether the keys verified,
  // and its error is the reason given in both the event and the returned error.
  const SpaceKeysChecked& learnt = *installed;
  if (!learnt) {
    proto::SyncEvent event;
    event.kind = proto::SyncEvent::Kind::roster_invalid;
    event.space = space;
    event.why = learnt.error();
    // Sent before the step fails, since the returned error alone carries no event.
    account.emit_event(event);
    co_return transport::fail(SyncError::integrity(fmt::format("space keys of {} do not verify: {}", space, learnt.error())));
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
