#include "engine/sync/docs/page_ahead.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/panic.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace net = boost::asio;
using transport::fail;

struct PageAheadState {
  explicit PageAheadState(net::any_io_executor executor) : done(executor, 1) {}
  std::shared_ptr<ServerAccount> account;
  std::shared_ptr<const void> keys_owner;
  ChangeChecks checks;
  std::string space;
  std::string own_actor;
  std::int64_t from = 0;
  std::int64_t limit = 0;
  std::mutex mu;
  std::optional<OpenedAhead> result;
  // Given once `result` is set.
  net::experimental::concurrent_channel<void(boost::system::error_code)> done;

  void finish(OpenedAhead out) {
    {
      std::lock_guard lock(mu);
      result = std::move(out);
    }
    done.try_send(boost::system::error_code{});
  }
};

namespace {

// The changes of the page the pull will likely open, each opened as the
// pull opens it.
void open_ahead(PageAheadState& s, OpenedAhead& out) {
  const std::vector<proto::ChangeDto>& changes = out.page->changes;
  std::vector<bool> wanted(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const proto::ChangeDto& c = changes[i];
    wanted[i] = c.seq && *c.seq > s.from && valid_server_id(c.doc) && c.actor != s.own_actor;
  }
  std::vector<crypto::CryptoResult<repo::PulledChange>> opened =
      open_pulled_changes(s.checks, changes, wanted, kPullOpenThreads);
  out.opened.resize(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (wanted[i]) out.opened[i] = std::move(opened[i]);
}

// Finishes the state with the answer and, once it is in, its opened changes.
net::awaitable<void> fetch_ahead(std::shared_ptr<PageAheadState> state_param) {
  // A frame local: the opening thread's lambda below captures it.
  std::shared_ptr<PageAheadState> state = state_param;
  PageAheadState& s = *state;
  const std::string token = s.account->token();
  auto call = transport::get_changes(*s.account->transport(), token, s.space, s.from, s.limit);
  auto page = co_await std::move(call);
  OpenedAhead out{std::move(page), {}};
  if (!out.page) {
    s.finish(std::move(out));
    co_return;
  }
  auto pending = std::make_shared<OpenedAhead>(std::move(out));
  auto open_and_finish = [state, pending] {
    try {
      open_ahead(*state, *pending);
    } catch (...) {
      record_panic(std::current_exception());
      pending->opened.clear();  // nothing opened here: the pull opens them itself
    }
    state->finish(std::move(*pending));
  };
  try {
    std::thread(open_and_finish).detach();
  } catch (const std::system_error&) {
    open_and_finish();  // no thread to be had: opened here
  }
}

}  // namespace

PageAhead PageAhead::start(net::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                           std::shared_ptr<const void> keys_owner, ChangeChecks checks, std::string space,
                           std::int64_t from, std::int64_t limit, std::string own_actor) {
  auto state = std::make_shared<PageAheadState>(executor);
  state->account = std::move(account);
  state->keys_owner = std::move(keys_owner);
  state->checks = std::move(checks);
  state->space = std::move(space);
  state->own_actor = std::move(own_actor);
  state->from = from;
  state->limit = limit;
  net::co_spawn(executor, fetch_ahead(state), [state](std::exception_ptr e) {
    // A fetch that threw is reported as a failed answer, where the pull
    // would have met it.
    if (e) state->finish(OpenedAhead{fail(SyncError::internal("changes not fetched: " + record_panic(e))), {}});
  });
  PageAhead out;
  out.state_ = std::move(state);
  out.from_ = from;
  out.limit_ = limit;
  return out;
}

net::awaitable<OpenedAhead> PageAhead::take() {
  std::shared_ptr<PageAheadState> state = std::move(state_);
  state_.reset();
  auto wait = state->done.async_receive(net::use_awaitable);
  co_await std::move(wait);
  std::lock_guard lock(state->mu);
  co_return std::move(*state->result);
}

}  // namespace plumwick::sync
