/*
 * Runs one sync pass as a fixed chain of awaited steps taken from a PassSteps table, so the same
 * order can be run over other steps. What early steps return is kept for later ones: the start
 * result, the space list and the held-back set all live in the coroutine until the pass ends.
 * Errors of the steps that bring content in and push it out return at once, while those of the
 * side steps are only logged. The closing work in end_of_pass() is reached only when no step has
 * ended the pass early.
 */
#include "engine/sync/pass/pass.h"

#include <optional>

#include "common/clock.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/avatars/avatar_step.h"
#include "engine/sync/blobs/blob_steps.h"
#include "engine/sync/directory/directory_pass.h"
#include "engine/sync/directory/inbox.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/push_steps.h"
#include "engine/sync/spaces/memberships.h"
#include "engine/sync/spaces/pull_space.h"
#include "engine/sync/spaces/team_steps.h"
#include "engine/sync/teams/moved_attachments.h"

namespace plumwick::sync {

namespace {

// The space's local row as it stands now, or the list entry itself when
// the space has no row yet.
SyncResult<SpaceRow> current_row(SyncContext& ctx, const SpaceRow& entry) {
  // Two outcomes are kept apart: a failed read is an error, while a read that finds no row leaves
  // this empty and falls back to the entry.
  std::optional<SpaceRow> row;
  auto read = ctx.account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    row = repo::rows::space_by_id(repo, entry.id);
    return {};
  });
  if (!read) return transport::fail(SyncError::internal(read.error().message));
  return row ? *row : entry;
}

// The hold-back set is emptied before the wake-ups go out, so that a task woken by them finds it
// already empty.
void end_of_pass(SyncContext& ctx) {
  // Documents refused on live push may go live again: the subscription and
  // live push look anew.
  ctx.live_held_back.clear();
  ctx.open_pages_wake.notify();
  ctx.pass_end_wake.notify();
  ctx.live_push_wake.notify();
  auto reprojected = ctx.account->store().with_repo([](repo::Repo& repo) -> Result<void> {
    auto done = repo.reproject_dirty_databases();
    if (!done) return std::unexpected(done.error());
    return {};
  });
  (void)reprojected;  // ignored: the next change marks the databases again
}

// The pages moved here have been pulled from their new spaces: what they
// brought along is carried first, then the new files go up.
Step<void> carry_and_upload_attachments(SyncContext& ctx, PassRecord& record) {
  // The result of carrying is dropped, so a failure there does not stop the upload; this step's
  // result is that of the upload alone.
  auto carrying = team::carry_moved_attachments(ctx);
  (void)co_await std::move(carrying);
  auto uploading = upload_attachments(ctx, record);
  co_return co_await std::move(uploading);
}

}  // namespace

const PassSteps& pass_steps() {
  // Filled by position, so the order must match the fields of PassSteps. The entries for
  // snapshots, deleted documents and download share one signature: swapping them would still
  // compile and silently change the pass.
  static const PassSteps steps{
      pass_start,     update_memberships, move_documents,       pull_space,          gone_docs_step,
      push_new_docs,
      carry_and_upload_attachments, push_blob_refs, push_outbox,          push_snapshots,      push_deleted_docs,
      download_attachments, refresh_invitations, announce_new_shares, avatar_step, inbox_step,
      directory_step,
  };
  return steps;
}

// The table is a static, so the reference the coroutine keeps to it stays valid across its
// suspensions. Callers that pass their own table must keep it alive until the pass has ended.
Step<void> sync_pass(SyncContext& ctx) { return sync_pass(ctx, pass_steps()); }

Step<void> sync_pass(SyncContext& ctx, const PassSteps& steps) {
  PassRecord record;
  record.started_at = wall_ms();

  // Steps 1 to 6 and 8 to 10: an error ends the pass.
  auto starting = steps.start(ctx, record);
  SyncResult<PassStart> start = co_await std::move(starting);
  // The error is rewrapped because this result holds another type than the pass's own; steps that
  // return a plain SyncResult<void> are handed back as they are.
  if (!start) co_return transport::fail(std::move(start).error());

  auto listing = steps.memberships(ctx, record, *start);
  SyncResult<SpaceList> spaces = co_await std::move(listing);
  if (!spaces) co_return transport::fail(std::move(spaces).error());

  auto moving = steps.moves(ctx, record);
  // Not used before the outbox step, which receives it so that it knows what the moves held back.
  SyncResult<std::set<std::string>> held_back = co_await std::move(moving);
  if (!held_back) co_return transport::fail(std::move(held_back).error());

  // The first failing space ends the pass: with three spaces and an error in the second, the third
  // is not pulled, nothing is purged or pushed, and end_of_pass() does not run.
  for (const SpaceRow& space : *spaces) {
    auto pulling = steps.pull(ctx, record, space);
    SyncResult<void> pulled = co_await std::move(pulling);
    if (!pulled) co_return pulled;
  }
  auto purging = steps.gone_docs(ctx, record);
  SyncResult<void> purged = co_await std::move(purging);
  if (!purged) co_return purged;

  for (const SpaceRow& entry : *spaces) {
    // The list was made before the pulls, so each row is read afresh instead of using the entry's
    // possibly older values.
    SyncResult<SpaceRow> row = current_row(ctx, entry);
    if (!row) co_return transport::fail(std::move(row).error());
    auto registering = steps.new_docs(ctx, *row, record);
    SyncResult<void> registered = co_await std::move(registering);
    if (!registered) co_return registered;
  }

  auto uploading = steps.upload(ctx, record);
  SyncResult<void> uploaded = co_await std::move(uploading);
  if (!uploaded) co_return uploaded;

  // Step 7 never ends the pass.
  auto referencing = steps.blob_refs(ctx, record, *spaces);
  SyncResult<void> referenced = co_await std::move(referencing);
  if (!referenced) sync_log("blob refs: " + referenced.error().message());

  auto pushing = steps.outbox(ctx, record, *held_back);
  SyncResult<void> pushed = co_await std::move(pushing);
  if (!pushed) co_return pushed;

  auto snapshotting = steps.snapshots(ctx, record);
  SyncResult<void> snapshots = co_await std::move(snapshotting);
  if (!snapshots) co_return snapshots;

  auto deleting = steps.deleted(ctx, record);
  SyncResult<void> deleted = co_await std::move(deleting);
  if (!deleted) co_return deleted;

  // Steps 11 to 16: their failures are logged and the pass goes on. The
  // download and the avatar step log their own lines per item.
  auto downloading = steps.download(ctx, record);
  SyncResult<void> downloaded = co_await std::move(downloading);
  if (!downloaded) sync_log("attachments: " + downloaded.error().message());

  // Unlike the pulls, a failure here concerns one space only and the loop goes on with the next.
  for (const SpaceRow& space : *spaces) {
    auto refreshing = steps.invitations(ctx, space);
    SyncResult<void> refreshed = co_await std::move(refreshing);
    if (!refreshed) sync_log("invites of " + space.id + ": " + refreshed.error().message());
  }

  auto announcing = steps.new_shares(ctx, start->shared_docs);
  SyncResult<void> announced = co_await std::move(announcing);
  if (!announced) sync_log("new shares: " + announced.error().message());

  auto photos = steps.avatars(ctx, *spaces);
  SyncResult<void> avatars = co_await std::move(photos);
  if (!avatars) sync_log("avatar: " + avatars.error().message());

  auto polling = steps.inbox(ctx);
  SyncResult<void> inbox = co_await std::move(polling);
  if (!inbox) sync_log("inbox: " + inbox.error().message());

  auto looking_up = steps.directory(ctx, start->me);
  SyncResult<void> directory = co_await std::move(looking_up);
  if (!directory) sync_log("directory: " + directory.error().message());

  end_of_pass(ctx);
  // Success is returned even when side steps failed, so the scheduler then records "idle" and
  // resets its back-off.
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
