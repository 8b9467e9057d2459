/*
 * Runs the push half of a sync pass as four coroutines that share one shape: build the account's
 * view, await one call of the push code, and add its count to the pass record only if it
 * succeeded. The outbox step does more. Under the push lock it first works out which documents
 * must wait for a fresh key, then raises a flag while the remaining rows are sent.
 */
#include "engine/sync/docs/push_steps.h"

#include <map>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/outbox.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/account_view.h"
#include "engine/sync/docs/push.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/teams/rotation.h"

namespace plumwick::sync {

Step<void> push_new_docs(SyncContext& ctx, const SpaceRow& space, PassRecord& record) {
  const docs::DocsAccount view = docs::account_view(ctx);
  auto registering = docs::register_new_docs(view, space);
  SyncResult<std::int64_t> registered = co_await std::move(registering);
  if (!registered) co_return transport::fail(std::move(registered).error());
  // Added rather than assigned: the step handles one space, so calls for several spaces sum up in
  // the same record.
  record.registered_docs += *registered;
  co_return SyncResult<void>{};
}

namespace {

// The documents whose changes wait for this pass: a document of a team
// space whose key is older than the space's key gets a new key first, and
// waits when it cannot have one now.
Step<std::set<std::string>> stale_key_docs(SyncContext& ctx, std::set<std::string> held_back) {
  std::set<std::pair<std::string, std::string>> docs;
  std::map<std::string, SpaceRow> spaces;
  // Both reads are made in one visit to the repository and copied out, so the loop below can await
  // key rotations without staying inside with_repo.
  auto read = ctx.account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    docs = repo::rows::pushable_docs(repo);
    for (const SpaceRow& row : repo::rows::space_sync_rows(repo)) spaces.emplace(row.id, row);
    return {};
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  for (const auto& [space, doc] : docs) {
    auto row = spaces.find(space);
    // Passes over a document that is held back already, one whose space has no row here, and one
    // of a space that is not a team's.
    if (held_back.contains(doc) || row == spaces.end() || row->second.kind != "team") continue;
    auto rotate = team::rotate_doc_key_if_stale(ctx, row->second, doc);
    auto fresh = co_await std::move(rotate);
    if (!fresh) co_return transport::fail(std::move(fresh).error());
    // A false answer is no error: the document joins the waiting set and the loop goes on. With a
    // held back and b and c in a team space, false for b and true for c give {a, b}.
    if (!*fresh) held_back.insert(doc);
  }
  co_return held_back;
}

// Marks the pass's outbox push as under way for as long as it lives.
struct Pushing {
  explicit Pushing(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  // Clears the flag to false, not to its earlier value, so a second mark on the same flag must not
  // overlap this one. The flag must outlive the mark.
  ~Pushing() { flag_ = false; }
  Pushing(const Pushing&) = delete;
  Pushing& operator=(const Pushing&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Step<void> push_outbox(SyncContext& ctx, PassRecord& record, const std::set<std::string>& held_back) {
  const docs::DocsAccount view = docs::account_view(ctx);
  // The live push sends from the same outbox: one of the two at a time.
  auto locking = ctx.push_lock.lock();
  AsyncMutex::Guard held = co_await std::move(locking);
  // The check runs with the lock already held, so no live push can send between the choice of
  // waiting documents and the push that leaves them out.
  auto checking = stale_key_docs(ctx, held_back);
  SyncResult<std::set<std::string>> waiting = co_await std::move(checking);
  if (!waiting) co_return transport::fail(std::move(waiting).error());
  // Set only after the key check, so the flag stays down during rotations and when the check
  // fails.
  const Pushing marked(ctx.pass_pushing);
  auto pushing = docs::push_outbox_rows(view, *waiting);
  SyncResult<docs::OutboxCounts> pushed = co_await std::move(pushing);
  // Given back on success and failure alike; what follows touches only the result and the record.
  held.release();
  if (!pushed) co_return transport::fail(std::move(pushed).error());
  record.pushed_changes += pushed->pushed;
  // Rejected changes arrive inside a successful result, so they are counted here and do not end
  // the pass.
  record.rejected_changes += pushed->rejected;
  co_return SyncResult<void>{};
}

Step<void> push_snapshots(SyncContext& ctx, PassRecord& record) {
  const docs::DocsAccount view = docs::account_view(ctx);
  auto uploading = docs::upload_snapshots(view);
  SyncResult<std::int64_t> uploaded = co_await std::move(uploading);
  // Returning here leaves the record as it was: whatever the call uploaded before it failed goes
  // uncounted.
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
