/*
 * Builds the registration of the personal space from the keys the account already holds, sends it,
 * and tells the caller whether the memberships have to be asked for again.
 */
#include "engine/sync/spaces/personal_space.h"

#include "common/clock.h"
#include "engine/crypto/team_signatures.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

Step<bool> ensure_personal_space(SyncContext& ctx) {
  ServerAccount& account = *ctx.account;
  const std::string space = account.personal_space_id();
  auto keys = account_keys(ctx).cache().space_key(space, 0);
  // A missing key is not an error: the caller carries on without a registered personal space.
  if (!keys) co_return false;
  const crypto::UserKeys& me = account.user_keys();
  proto::CreateSpaceRequest body;
  body.id = space;
  body.kind = "personal";
  // The roster entry and the envelope must agree on the epoch: 0 here, and 0 in the key lookup
  // above.
  body.roster_genesis = crypto::genesis_roster_entry(me, space, wall_ms(), 0);
  const std::string user = account.user_id();
  auto envelope = crypto::wrap_space_key(*keys, user, me.box.public_key);
  // A failed wrap ends the step before anything is sent.
  if (!envelope) co_return account::from_crypto(envelope.error());
  body.envelope = std::move(*envelope);
  const std::string token = account.token();
  auto call = transport::create_space(*account.transport(), token, body);
  auto made = co_await std::move(call);
  if (!made) co_return transport::fail(std::move(made).error());
  sync_log("personal space " + space + " created");
  co_return true;
}

}  // namespace plumwick::sync
