#include "engine/sync/live/subscribe.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

net::awaitable<void> pause(std::chrono::milliseconds d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  boost::system::error_code ec;
  auto wait = timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  co_await std::move(wait);
}

}  // namespace

std::vector<std::string> pages_to_subscribe(LiveState& state) {
  std::vector<std::string> ids;
  (void)state.with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const std::string& id : repo.open_doc_ids()) {
      auto row = repo::sync_doc(repo, id);
      if (row && row->key_ver >= 1 && !row->deleted) ids.push_back(id);
    }
    return {};
  });
  std::sort(ids.begin(), ids.end());
  if (ids.size() > kMaxSubscribed) ids.resize(kMaxSubscribed);
  return ids;
}

net::awaitable<void> live_subscribe(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  for (;;) {
    co_await s.sub_wake.wait_for(s.timings().poll_every);
    if (s.stop) co_return;
    if (!s.connected) continue;
    std::vector<std::string> ids = pages_to_subscribe(s);
    if (s.last_sub() == ids) continue;
    proto::EventV2 sub;
    sub.t = "sub";
    sub.docs = ids;
    auto sending = live_send(state, std::move(sub));
    if (!co_await std::move(sending)) continue;
    s.set_last_sub(std::move(ids));
    co_await pause(s.timings().sub_pause);
  }
}

net::awaitable<void> live_expire_pending(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  for (;;) {
    co_await pause(s.timings().expire_every);
    if (s.stop) co_return;
    if (s.expire_parked(s.now_ms(), s.timings().expire_age) > 0) {
      ++s.left_to_pass_count;
      s.pass_wake.notify();
    }
  }
}

}  // namespace plumwick::sync
