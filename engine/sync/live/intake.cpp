/*
 * Runs a live change through the apply port and acts on the outcome: an applied change is recorded
 * as seen and triggers a retry of its document's parked ones, an early one is parked, and any
 * other wakes the sync pass. Both coroutines take their arguments by value, since these must last
 * across suspension.
 */
#include "engine/sync/live/intake.h"

#include <algorithm>

namespace plumwick::sync {
namespace net = boost::asio;

net::awaitable<void> live_change_intake(std::shared_ptr<LiveState> state, proto::EventV2 e) {
  if (!e.space || !e.change || !e.change->seq) co_return;
  LiveState& s = *state;
  proto::ChangeDto change = *e.change;
  const std::string doc = change.doc;
  const std::int64_t seq = *change.seq;
  auto applying = s.ports().apply_change(s, e.prev, *e.space, change);
  const LiveApply outcome = co_await std::move(applying);
  switch (outcome) {
    case LiveApply::applied: {
      ++s.applied_count;
      // Without an event seq the change is its own base, a run of one.
      s.record_seen(*e.space, seq, e.seq.value_or(seq));
      auto draining = apply_pending_changes(state, doc);
      co_await std::move(draining);
      break;
    }
    case LiveApply::out_of_order:
      s.park(doc, PendingChange{std::move(change), e.prev, e.seq, *e.space, s.now_ms()});
      break;
    case LiveApply::left_to_pass:
      ++s.left_to_pass_count;
      s.pass_wake.notify();
      break;
  }
}

net::awaitable<void> apply_pending_changes(std::shared_ptr<LiveState> state, std::string doc) {
  LiveState& s = *state;
  std::vector<PendingChange> list = s.take_parked(doc);
  if (list.empty()) co_return;
  // Ascending order lets one round close a gap: parked 7 and 6 are tried as 6, then 7. Changes
  // without a seq go first.
  std::stable_sort(list.begin(), list.end(), [](const PendingChange& a, const PendingChange& b) {
    if (!a.change.seq || !b.change.seq) return !a.change.seq && b.change.seq;
    return *a.change.seq < *b.change.seq;
  });
  std::vector<PendingChange> kept;
  bool left = false;
  for (PendingChange& p : list) {
    auto applying = s.ports().apply_change(s, p.prev, p.space, p.change);
    const LiveApply outcome = co_await std::move(applying);
    if (outcome == LiveApply::applied) {
      ++s.applied_count;
      const std::int64_t seq = p.change.seq.value_or(0);
      s.record_seen(p.space, seq, p.seq.value_or(seq));
    } else if (outcome == LiveApply::out_of_order) {
      kept.push_back(std::move(p));
    } else {
      left = true;
    }
  }
  s.put_back(doc, std::move(kept));
  // One count and one wake per round, however many changes were left.
  if (left) {
    ++s.left_to_pass_count;
    s.pass_wake.notify();
  }
}

}  // namespace plumwick::sync
