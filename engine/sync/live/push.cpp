/*
 * Sends waiting outbox rows over the live connection, one at a time, waiting for the reply before
 * the next. `live_push` does one batch under the push lock: it checks the document, runs the share
 * step, seals, sends and books the acknowledgement. Rows of subscribed documents that cannot go
 * live stay in the outbox, and the sync pass is woken for them. `live_push_driver` repeats batches
 * while they go through completely.
 */
#include "engine/sync/live/push.h"

#include "common/log.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kv.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/docs/outbox_seal.h"
#include "engine/sync/live/intake.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

// A move of the document is still pending ("moved:" with its "movedfrom:").
bool move_pending(repo::Repo& repo, const std::string& doc) {
  for (const store::KvEntry& e : repo::rows::kv_range(repo, "moved:")) {
    // Cutting the 6 characters of "moved:" leaves the document id: "moved:d1" gives "d1".
    if (std::string_view(e.first).substr(6) == doc && repo.kv_get("movedfrom:" + doc)) return true;
  }
  return false;
}

// The state of one batch. `skip` holds documents given up for this batch, so that a later row does
// not overtake an earlier one; `passed` holds those whose share step succeeded; `left` says that
// the pass has work.
struct Run {
  std::set<std::string> subscribed, skip, passed;
  std::int64_t pushed = 0;
  bool left = false;
};

// The share step of the document: true when it may be pushed live.
net::awaitable<bool> share_step(LiveState& s, Run& run, const std::string& doc, const std::string& space_id) {
  bool moving = false;
  std::optional<store::SpaceSyncRow> space;
  auto read = s.with_repo([&](repo::Repo& repo) {
    moving = move_pending(repo, doc);
    if (!moving && !run.passed.contains(doc)) space = repo::rows::space_by_id(repo, space_id);
  });
  // The move is looked up again for a document that already passed, since one may begin between
  // two rows.
  if (!read || moving) co_return false;
  if (run.passed.contains(doc)) co_return true;
  if (!space) co_return false;
  if (!s.ports().share_step) {
    run.passed.insert(doc);
    co_return true;
  }
  auto step = s.ports().share_step(*space, doc);
  SyncResult<bool> fresh = co_await std::move(step);
  if (!fresh || !*fresh) co_return false;
  run.passed.insert(doc);
  co_return true;
}

// The acknowledgement of one row; an error ends the run.
net::awaitable<SyncResult<void>> acknowledged(std::shared_ptr<LiveState> state, const store::PendingRow& row,
                                              const proto::EventV2& reply) {
  LiveState& s = *state;
  const std::int64_t seq = *reply.seq;
  Result<void> acked = s.with_repo([&](repo::Repo& repo) {
    return repo::rows::ack_outbox(repo, {{row.outbox_id, seq}});
  });
  if (!acked) co_return transport::fail(SyncError::internal(acked.error().message));
  if (reply.prev) {
    // Keeps a live change from being applied between the comparison and the raise.
    auto locking = s.apply_lock.lock();
    AsyncMutex::Guard held = co_await std::move(locking);
    // Left unraised, the pass pulls the change back and finds it applied.
    auto raised = s.with_repo([&](repo::Repo& repo) -> Result<void> {
      auto doc = repo::sync_doc(repo, row.doc_id);
      auto space = repo::rows::space_by_id(repo, row.space_id);
      // Raised only when no gap lies below the row. With applied 7, pulled 9 and a reply of prev
      // 9, seq 10, the position becomes 10; with prev 11, seq 12 it stays, as earlier changes may
      // not have arrived.
      if (doc && space && *reply.prev <= std::max(doc->applied_seq, space->pulled_seq))
        return repo::raise_applied_seq(repo, row.doc_id, seq);
      return {};
    });
    log::warn_if_failed(kSyncTarget, "applied position not raised", raised);
  }
  // The apply lock was released at the end of the block above. A raised position may be what
  // held-back changes were waiting for.
  auto draining = apply_pending_changes(state, row.doc_id);
  co_await std::move(draining);
  s.record_seen(row.space_id, seq, seq);
  ++s.pushed_count;
  co_return SyncResult<void>();
}

}  // namespace

// True asks the caller for another batch: at least one row went out and none was left. False also
// covers having no connection or no subscribed page.
net::awaitable<SyncResult<bool>> live_push(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  if (!s.connected || !s.writer()) co_return false;
  Run run;
  run.subscribed = s.subscribed();
  if (run.subscribed.empty()) co_return false;
  auto locking = s.push_lock.lock();
  AsyncMutex::Guard held = co_await std::move(locking);
  // Read only once the lock is held, so that two pushes do not pick the same row.
  auto pending = s.with_repo([](repo::Repo& repo) { return repo::rows::pending_outbox(repo, kLivePushBatch); });
  if (!pending) co_return transport::fail(SyncError::internal(pending.error().message));
  const store::PendingBatch batch = std::move(*pending);
  // Taken out of the shared state and put back after the loop; an error return in between drops
  // the marks, and the share step runs again.
  run.passed = s.take_share_checked();
  auto leave = [&run](const std::string& doc) {
    run.skip.insert(doc);
    run.left = true;
  };
  for (const store::PendingRow& row : batch.rows) {
    const std::string& doc = row.doc_id;
    // Does not count as left, so these rows alone do not wake the pass.
    if (!run.subscribed.contains(doc)) continue;
    if (run.skip.contains(doc) || s.is_refused(doc)) {
      run.left = true;
      continue;
    }
    std::optional<store::SyncDoc> meta =
        s.with_repo([&](repo::Repo& repo) { return repo::sync_doc(repo, doc); }).value_or(std::nullopt);
    if (!meta || meta->key_ver < 1 || meta->deleted || meta->space_id != row.space_id) {
      leave(doc);
      continue;
    }
    auto sharing = share_step(s, run, doc, meta->space_id);
    if (!co_await std::move(sharing)) {
      leave(doc);
      continue;
    }
    std::optional<crypto::DocKeys> keys = s.ports().doc_keys(doc, std::nullopt);
    // An unreadable row is the pass's to skip and report.
    if (!keys || docs::unreadable_row(row)) {
      leave(doc);
      continue;
    }
    SyncResult<proto::ChangeDto> sealed = s.ports().seal_change(row, keys->kv());
    if (!sealed) co_return transport::fail(std::move(sealed).error());
    if (sealed->data.size() > kMaxLiveChangeData) {
      leave(doc);
      continue;
    }
    const std::uint64_t id = ++s.request_counter;
    // The slot is in place before the frame goes, so an answer that comes
    // at once is not lost.
    std::shared_ptr<ReplySlot> slot = s.register_reply(id);
    proto::EventV2 frame;
    frame.t = "push";
    frame.space = row.space_id;
    frame.change = std::move(*sealed);
    frame.id = static_cast<std::int64_t>(id);
    auto sending = live_send(state, std::move(frame));
    if (!co_await std::move(sending)) {
      s.forget_reply(id);
      run.left = true;
      break;
    }
    auto waiting = slot->wait(s.timings().reply_timeout);
    std::optional<proto::EventV2> reply = co_await std::move(waiting);
    if (!reply) {
      // A late answer then finds no slot. The row was not acknowledged, so it remains in the
      // outbox.
      s.forget_reply(id);
      run.left = true;
      break;
    }
    if (reply->t == "ack" && reply->seq) {
      auto acking = acknowledged(state, row, *reply);
      SyncResult<void> done = co_await std::move(acking);
      if (!done) co_return transport::fail(std::move(done).error());
      ++run.pushed;
      continue;
    }
    run.left = true;
    const std::string code = reply->code.value_or("");
    // `reset` answers waiting pushes with this code; it says nothing about the document, so
    // nothing is refused.
    if (code == "disconnected") break;
    // A stale key makes the document go through the share step again next time. A rate limit skips
    // it for this batch only; other codes refuse it until `clear_refused`.
    if (code == "key_epoch_stale") run.passed.erase(doc);
    else if (code != "rate_limited") s.refuse(doc);
    run.skip.insert(doc);
  }
  s.put_share_checked(run.passed);
  // Released before the wake-up, so the pass does not find the lock still held by this batch.
  held.release();
  if (run.left) s.pass_wake.notify();
  co_return run.pushed >= 1 && !run.left;
}

net::awaitable<void> live_push_driver(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  for (;;) {
    // The time limit makes the driver look at the outbox even when no signal came.
    auto woken = s.push_wake.wait_for(s.timings().poll_every);
    co_await std::move(woken);
    if (s.stopping()) co_return;
    if (!s.connected || s.subscribed().empty()) continue;
    for (;;) {
      auto running = live_push(state);
      SyncResult<bool> more = co_await std::move(running);
      if (!more) {
        s.ports().log("live push failed: " + more.error().message());
        s.pass_wake.notify();
        break;
      }
      if (!*more || s.stopping()) break;
    }
  }
}

}  // namespace plumwick::sync
