/*
 * Fetches compact snapshots in batches, either awaited directly or ahead of time in the
 * background. For the latter, start spawns a runner that shares one state with the handle: the
 * runner files each answer under its request's index and signals a channel, and take waits on that
 * channel until its slot is filled or the requests have ended. The runner's own hold keeps the
 * state alive after the last handle is gone, but the handle's deleter marks it abandoned, which
 * stops further requests.
 */
#include "engine/sync/docs/snapshot_requests.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/panic.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/base/task_window.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace net = boost::asio;
using transport::fail;

Step<std::vector<proto::SnapshotDto>> fetch_snapshots(ServerAccount& account, const std::string& space,
                                                      std::vector<std::string> batch) {
  std::vector<proto::SnapshotDto> out;
  // The parts still to ask for, the next last.
  std::vector<std::vector<std::string>> parts;
  parts.push_back(std::move(batch));
  while (!parts.empty()) {
    std::vector<std::string> part = std::move(parts.back());
    parts.pop_back();
    const std::set<std::string> asked(part.begin(), part.end());
    // Read anew for each part, so a token replaced between two requests is picked up.
    const std::string token = account.token();
    auto call = transport::get_snapshots(*account.transport(), token, space, part, "compact");
    auto answer = co_await std::move(call);
    if (!answer && part.size() > 1 && transport::answer_too_long(answer.error())) {
      const auto half = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
      // The second half goes on the stack first, so the first half is asked next and answers keep
      // the order of the parts. Five documents split into the first two and the last three.
      parts.emplace_back(half, part.end());
      parts.emplace_back(part.begin(), half);
      continue;
    }
    // A single document whose answer is too long ends here as well, since it cannot be halved. The
    // snapshots gathered from earlier parts are dropped with the failure.
    if (!answer) co_return fail(std::move(answer).error());
    // Only a compact snapshot of a document asked for is installed.
    for (proto::SnapshotDto& dto : answer->snapshots)
      if (dto.kind == "compact" && asked.contains(dto.doc)) out.push_back(std::move(dto));
  }
  co_return out;
}

std::vector<std::vector<std::string>> snapshot_batches(const std::vector<std::string>& docs) {
  std::vector<std::vector<std::string>> out;
  // The last batch takes what is left: with a batch size of 3, seven documents give 3, 3 and 1. An
  // empty list gives no batches.
  for (std::size_t from = 0; from < docs.size(); from += kSnapshotBatch) {
    const std::size_t to = std::min(docs.size(), from + kSnapshotBatch);
    out.emplace_back(docs.begin() + static_cast<std::ptrdiff_t>(from), docs.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return out;
}

std::vector<std::string> snapshot_docs_after(repo::Repo& repo, const std::string& space,
                                             const proto::DocsResponse& list) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> held;
  for (const repo::DocSyncRow& d : repo::sync_docs(repo, space)) {
    // Deleted documents and those with a state are noted too, so the list below does not take them
    // for new ones.
    held.insert(d.id);
    if (!d.has_state && !d.deleted) out.push_back(d.id);
  }
  std::vector<std::string> listed;
  // Catches an id listed twice. The insert stands last in the condition, so an entry refused for
  // another reason does not hide a later valid one of the same id.
  std::set<std::string, std::less<>> met;
  for (const proto::DocInfo& d : list.docs)
    if (!d.deleted && valid_server_id(d.id) && valid_server_id(d.kind) && !held.contains(d.id) && met.insert(d.id).second)
      listed.push_back(d.id);
  // Should the read fail, those are asked for once the list is written.
  auto elsewhere = repo::rows::doc_metas_of(repo, listed);
  if (!elsewhere) return out;
  for (std::string& id : listed)
    if (!elsewhere->contains(id)) out.push_back(std::move(id));
  return out;
}

// The requests and their answers. The runner owns it with the handle and
// sets the answers in the order of the requests; the handle's take reads
// them.
struct SnapshotsAheadState {
  // Room for one signal lets an answer that lands before anyone waits still wake the next wait.
  // Further signals may be dropped without loss, because take looks at the state again after each
  // wake.
  explicit SnapshotsAheadState(net::any_io_executor executor) : landed(executor, 1) {}

  std::string space;
  std::vector<std::vector<std::string>> batches;
  std::atomic<bool> abandoned = false;  // no handle stands for it: no request starts

  std::mutex mu;
  std::vector<std::optional<std::vector<proto::SnapshotDto>>> answers;  // by request
  bool ended = false;                   // every request ended, or the first failure
  std::optional<SyncError> failed;      // that failure
  // Given whenever an answer is set or the requests end.
  net::experimental::concurrent_channel<void(boost::system::error_code)> landed;

  void end(std::optional<SyncError> failure) {
    {
      std::lock_guard lock(mu);
      // The first end stands: a later call changes neither the failure nor the flag.
      if (ended) return;
      ended = true;
      failed = std::move(failure);
    }
    landed.try_send(boost::system::error_code{});
  }
};

namespace {

Step<std::vector<proto::SnapshotDto>> fetch_snapshots_ahead(std::shared_ptr<SnapshotsAheadState> state,
                                                  std::shared_ptr<ServerAccount> account, std::size_t i) {
  // Checked only as a request starts; one already under way runs on, and its answer is stored
  // without a reader.
  if (state->abandoned) co_return fail(SyncError::internal("snapshots no longer wanted"));
  auto call = fetch_snapshots(*account, state->space, state->batches[i]);
  co_return co_await std::move(call);
}

net::awaitable<void> run_snapshots_ahead(std::shared_ptr<SnapshotsAheadState> state, std::shared_ptr<ServerAccount> account) {
  SnapshotsAheadState& s = *state;
  auto running = run_in_window<std::vector<proto::SnapshotDto>>(
      s.batches.size(), kSnapshotsInFlight, [&](std::uint64_t i) { return fetch_snapshots_ahead(state, account, i); },
      [&](std::uint64_t i, std::vector<proto::SnapshotDto>& snapshots) -> SyncResult<void> {
        {
          std::lock_guard lock(s.mu);
          // Requests may finish in any order, so each answer goes to the slot of its own index:
          // request 2 can land before request 1.
          s.answers[i] = std::move(snapshots);
        }
        s.landed.try_send(boost::system::error_code{});
        return {};
      });
  SyncResult<void> done = co_await std::move(running);
  s.end(done ? std::nullopt : std::optional<SyncError>(std::move(done).error()));
}

}  // namespace

SnapshotsAhead SnapshotsAhead::start(net::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                                     std::string space, std::vector<std::vector<std::string>> batches) {
  auto state = std::make_shared<SnapshotsAheadState>(executor);
  state->space = std::move(space);
  state->batches = std::move(batches);
  // Sized before the runner starts and not resized later, which lets take check its index without
  // the lock.
  state->answers.resize(state->batches.size());
  net::co_spawn(executor, run_snapshots_ahead(state, std::move(account)), [state](std::exception_ptr e) {
    // Requests that threw end as failed, where the pull meets them.
    if (e) state->end(SyncError::internal("snapshots not fetched: " + record_panic(e)));
  });
  // The handle's own hold of the state: once no handle stands for it, no
  // request starts any more.
  SnapshotsAhead out;
  // Fetched before the next statement moves the shared pointer into the deleter.
  SnapshotsAheadState* raw = state.get();
  // The deleter frees nothing itself. It sets the flag, and the hold it carries keeps the state
  // valid until then.
  out.state_ = std::shared_ptr<SnapshotsAheadState>(raw, [held = std::move(state)](SnapshotsAheadState* s) {
    s->abandoned = true;
  });
  return out;
}

const std::vector<std::vector<std::string>>& SnapshotsAhead::batches() const {
  // A handle that was never started has no state, so the reference returned needs an empty list
  // that outlives the call.
  static const std::vector<std::vector<std::string>> none;
  return state_ ? state_->batches : none;
}

net::awaitable<SyncResult<std::vector<proto::SnapshotDto>>> SnapshotsAhead::take(std::size_t i) {
  // This copy counts as a handle's hold, so a take under way keeps the state from being abandoned
  // even if the handle goes meanwhile.
  const std::shared_ptr<SnapshotsAheadState> state = state_;
  if (!state || i >= state->answers.size()) co_return fail(SyncError::internal("no such snapshot request"));
  while (true) {
    std::optional<SyncResult<std::vector<proto::SnapshotDto>>> out;
    {
      std::lock_guard lock(state->mu);
      // The slot is looked at before the end, so an answer that landed before another request
      // failed is still handed out.
      if (state->answers[i]) {
        out = std::move(*state->answers[i]);
        // Moving from the value leaves the slot engaged, so the reset is what marks it taken. A
        // second take of the same index waits for the requests to end and then gets a failure.
        state->answers[i].reset();
      } else if (state->ended) {
        out = fail(state->failed.value_or(SyncError::internal("snapshots not answered")));
      }
    }
    if (out) co_return std::move(*out);
    auto waiting = state->landed.async_receive(net::use_awaitable);
    // The signal may belong to another request, so the loop checks its own slot again.
    co_await std::move(waiting);
  }
}

}  // namespace plumwick::sync
