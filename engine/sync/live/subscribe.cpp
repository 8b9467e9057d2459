/*
 * Tells the server which open pages to follow and gives up on live changes that waited too long
 * for a predecessor. Both loops share the LiveState with the session and test `stopping` after
 * their first wait, so a halt ends them promptly.
 */
#include "engine/sync/live/subscribe.h"

#include <algorithm>

#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/base/context.h"

namespace plumwick::sync {
namespace net = boost::asio;

std::vector<std::string> pages_to_subscribe(LiveState& state) {
  // A closed account has no open pages to follow.
  std::vector<std::string> ids = state.with_repo([](repo::Repo& repo) {
    std::vector<std::string> live;
    for (const std::string& id : repo.open_doc_ids()) {
      auto row = repo::sync_doc(repo, id);
      if (row && row->key_ver >= 1 && !row->deleted) live.push_back(id);
    }
    return live;
  }).value_or(std::vector<std::string>{});
  std::sort(ids.begin(), ids.end());
  // Cut after sorting, so the choice is stable: of 70 open pages the same 64 are named each time,
  // and the comparison with the last list holds.
  if (ids.size() > kMaxSubscribed) ids.resize(kMaxSubscribed);
  return ids;
}

net::awaitable<void> live_subscribe(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  for (;;) {
    auto woken = s.sub_wake.wait_for(s.timings().poll_every);
    co_await std::move(woken);
    if (s.stopping()) co_return;
    if (!s.connected) continue;
    std::vector<std::string> ids = pages_to_subscribe(s);
    if (s.last_sub() == ids) continue;
    proto::EventV2 sub;
    sub.t = "sub";
    sub.docs = ids;
    auto sending = live_send(state, std::move(sub));
    // After a failed send the last list stays as it was, so the next round tries again.
    if (!co_await std::move(sending)) continue;
    s.set_last_sub(std::move(ids));
    auto pausing = s.context().halt_wake.wait_for(s.timings().sub_pause);
    co_await std::move(pausing);
  }
}

net::awaitable<void> live_expire_pending(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  for (;;) {
    auto pausing = s.context().halt_wake.wait_for(s.timings().expire_every);
    co_await std::move(pausing);
    if (s.stopping()) co_return;
    // The count rises by one per sweep, however many changes it dropped; one pass fetches them
    // all.
    if (s.expire_parked(s.now_ms(), s.timings().expire_age) > 0) {
      ++s.left_to_pass_count;
      s.pass_wake.notify();
    }
  }
}

}  // namespace plumwick::sync
