#include "engine/sync/docs/push_steps.h"

#include "engine/sync/docs/account_view.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/pass/context.h"
#include "engine/sync/pass/pass_record.h"

namespace plumwick::sync {

Step<void> push_new_docs(SyncContext& ctx, const SpaceRow& space, PassRecord& record) {
  const docs::DocsAccount view = docs::account_view(ctx);
  auto registering = docs::register_new_docs(view, space);
  SyncResult<std::int64_t> registered = co_await std::move(registering);
  if (!registered) co_return transport::fail(std::move(registered).error());
  record.registered_docs += *registered;
  co_return SyncResult<void>{};
}

Step<void> push_outbox(SyncContext& ctx, PassRecord& record, const std::set<std::string>& held_back) {
  const docs::DocsAccount view = docs::account_view(ctx);
  // The live push sends from the same outbox: one of the two at a time.
  auto locking = ctx.push_lock.lock();
  AsyncMutex::Guard held = co_await std::move(locking);
  auto pushing = docs::push_outbox_rows(view, held_back);
  SyncResult<docs::OutboxCounts> pushed = co_await std::move(pushing);
  held.release();
  if (!pushed) co_return transport::fail(std::move(pushed).error());
  record.pushed_changes += pushed->pushed;
  record.rejected_changes += pushed->rejected;
  co_return SyncResult<void>{};
}

Step<void> push_snapshots(SyncContext& ctx, PassRecord& record) {
  const docs::DocsAccount view = docs::account_view(ctx);
  auto uploading = docs::upload_snapshots(view);
  SyncResult<std::int64_t> uploaded = co_await std::move(uploading);
  if (!uploaded) co_return transport::fail(std::move(uploaded).error());
  record.snapshots_uploaded += *uploaded;
  co_return SyncResult<void>{};
}

Step<void> push_deleted_docs(SyncContext& ctx, PassRecord& record) {
  const docs::DocsAccount view = docs::account_view(ctx);
  auto removing = docs::remove_deleted_docs(view);
  SyncResult<std::int64_t> removed = co_await std::move(removing);
  if (!removed) co_return transport::fail(std::move(removed).error());
  record.deleted_docs += *removed;
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
