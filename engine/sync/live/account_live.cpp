#include "engine/sync/live/account_live.h"

#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/outbox_seal.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/live/session.h"
#include "engine/sync/base/context.h"
#include "engine/sync/live/live_entry.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/rotation.h"
#include "engine/sync/teams/verify_roster.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

// The pull's apply, over arguments kept in this frame while it reads them.
net::awaitable<LiveApply> apply_through_pull(LiveState& s, std::optional<std::int64_t> prev, std::string space,
                                             proto::ChangeDto change) {
  auto applying = apply_live_change(s.context(), prev, space, change);
  co_return co_await std::move(applying);
}

// A user of a team space's verified roster, or one holding a grant of the
// document that counts; nobody when the roster does not load.
net::awaitable<bool> admitted_by_roster_or_grant(SyncContext& ctx, std::string space, std::string doc,
                                                 std::string user) {
  auto load = team::load_roster(ctx, space);
  auto roster = co_await std::move(load);
  if (!roster) co_return false;
  if (roster->members.contains(user)) co_return true;
  for (const proto::DocShareDto& g : kv::grants_get(ctx.account->store(), doc)) {
    if (g.user_id != user) continue;
    auto check = team::verify_grant(ctx, space, g, *roster);
    if (co_await std::move(check)) co_return true;
  }
  co_return false;
}

}  // namespace

LivePorts context_ports(SyncContext& ctx) {
  SyncContext* c = &ctx;
  const proto::AccountCredentials creds = ctx.account->credentials();
  auto identity =
      std::make_shared<const crypto::SigningIdentity>(crypto::SigningIdentity{creds.device_cert, ctx.account->device_key()});

  LivePorts p;
  p.apply_change = apply_through_pull;
  p.seal_change = [c, identity](const store::PendingRow& row, std::int64_t kv) -> SyncResult<proto::ChangeDto> {
    auto sealed = docs::seal_for_push(c->account->store(), *identity, account_keys(*c).cache().doc_lookup(), row, kv);
    if (!sealed) return transport::fail(SyncError::internal(sealed.error().message));
    return std::move(*sealed);
  };
  // Every document key this process makes or learns is stored and cached
  // in one step (a page registered by the pass, a rotation, keys pulled or
  // shared), and no other process writes this workspace: a miss is a key
  // this device does not have yet, which the next pass fetches.
  p.doc_keys = [c](std::string_view doc, std::optional<std::int64_t> kv) -> std::optional<crypto::DocKeys> {
    KeyCache& cache = account_keys(*c).cache();
    return kv ? cache.doc_key(doc, *kv) : cache.latest_doc_key(doc);
  };
  p.device_cert = [c, own = creds.device_cert](std::string_view device) -> std::optional<proto::DeviceCertDto> {
    if (device == own.d) return own;
    return account_keys(*c).certs().get(device);
  };
  p.team_admit = [c](store::SpaceSyncRow space, std::string doc, std::string user) {
    return admitted_by_roster_or_grant(*c, std::move(space.id), std::move(doc), std::move(user));
  };
  p.share_step = [c](store::SpaceSyncRow space, std::string doc) {
    return team::rotate_doc_key_if_stale(*c, std::move(space), std::move(doc));
  };
  p.mark_revoked = [c] { mark_revoked(*c); };
  p.set_live = [c](bool live) { c->status.update([live](SyncStatus& s) { s.live = live; }); };
  p.polls_due = [c] {
    c->inbox.inbox_wake.exchange(true);
    c->directory.directory_wake.exchange(true);
  };
  p.log = [](const std::string& line) { sync_log(line); };
  return p;
}

std::shared_ptr<LiveState> open_live_state(net::any_io_executor executor, std::shared_ptr<SyncContext> ctx,
                                           LiveTimings timings) {
  LivePorts ports = context_ports(*ctx);
  auto state = std::make_shared<LiveState>(std::move(executor), ctx, std::move(ports), timings);
  ctx->set_live_state(state);
  return state;
}

void start_live_session(net::any_io_executor executor, std::shared_ptr<SyncContext> ctx) {
  if (ctx->ending()) return;
  start_live(open_live_state(std::move(executor), std::move(ctx)));
}

}  // namespace plumwick::sync
