// A bounded number of an account's tasks under way at once, their results
// taken in the order the tasks were started: the chunks of an attachment go
// up and come down several at a time while the one file is read, hashed and
// written in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/sync/base/sync_error.h"

namespace plumwick::sync {

namespace window_detail {

template <class T>
struct Landed {
  std::exception_ptr thrown;
  transport::SyncResult<T> outcome;
};

// Hands the held results on in order from `next`, up to the first one
// missing or failed; false once the run has failed.
template <class T, class Take>
bool take_in_order(std::map<std::uint64_t, Landed<T>>& held, std::uint64_t& next, Take& take,
                   std::optional<transport::SyncError>& failed, std::exception_ptr& thrown) {
  for (auto it = held.find(next); it != held.end(); it = held.find(next)) {
    Landed<T>& l = it->second;
    if (l.thrown) thrown = l.thrown;
    else if (!l.outcome) failed = std::move(l.outcome).error();
    else if (transport::SyncResult<void> taken = take(next, *l.outcome); !taken) failed = std::move(taken).error();
    held.erase(it);
    if (thrown || failed) return false;
    ++next;
  }
  return true;
}

}  // namespace window_detail

// Runs `task(i)` for every i below `count`, at most `window` of them under
// way at once on the caller's executor, and hands each result to
// `take(i, value)` in the order of i. A task that finishes before those
// started ahead of it frees its place at once: its result is held until
// its turn, with at most twice `window` tasks started and not yet taken,
// so one slow task does not stall the others. The first failure, of a
// task or of `take`, ends the run: no task starts once it landed, those
// under way are awaited, the results before it are still taken in order,
// and the failure of the lowest index is returned (an exception of a task
// counts as its failure, and is thrown again). Nothing a task was started with
// outlives the run, so a task may refer to what the caller holds.
//
//   task: (std::uint64_t) -> awaitable<SyncResult<T>>
//   take: (std::uint64_t, T&) -> SyncResult<void>
template <class T, class Task, class Take>
boost::asio::awaitable<transport::SyncResult<void>> run_in_window(std::uint64_t count, std::size_t window, Task task,
                                                                  Take take) {
  namespace net = boost::asio;
  using Outcome = transport::SyncResult<T>;
  using Landing =
      net::experimental::concurrent_channel<void(boost::system::error_code, std::uint64_t, std::exception_ptr, Outcome)>;
  using Landed = window_detail::Landed<T>;
  const auto executor = co_await net::this_coro::executor;
  const std::size_t most = std::max<std::size_t>(window, 1);
  const std::uint64_t most_held = 2 * static_cast<std::uint64_t>(most);
  // Room for every task under way, so that a finishing task never waits.
  auto landing = std::make_shared<Landing>(executor, most);
  std::map<std::uint64_t, Landed> held;  // landed, not yet taken
  std::size_t running = 0;
  std::uint64_t started = 0, next = 0;
  bool stopped = false;  // a task failed: none starts any more
  bool ended = false;    // the run failed at `next`
  std::optional<transport::SyncError> failed;
  std::exception_ptr thrown;
  while (next < count && !ended) {
    for (; !stopped && started < count && running < most && started - next < most_held; ++started, ++running) {
      net::co_spawn(executor, task(started), [landing, i = started](std::exception_ptr e, Outcome r) {
        landing->try_send(boost::system::error_code{}, i, e, std::move(r));
      });
    }
    auto receiving = landing->async_receive(net::use_awaitable);
    std::tuple<std::uint64_t, std::exception_ptr, Outcome> landed = co_await std::move(receiving);
    --running;
    Landed l{std::get<1>(landed), std::move(std::get<2>(landed))};
    if (l.thrown || !l.outcome) stopped = true;
    held.insert_or_assign(std::get<0>(landed), std::move(l));
    ended = !window_detail::take_in_order(held, next, take, failed, thrown);
  }
  while (running > 0) {
    auto receiving = landing->async_receive(net::use_awaitable);
    (void)co_await std::move(receiving);
    --running;
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failed) co_return transport::fail(std::move(*failed));
  co_return transport::SyncResult<void>();
}

}  // namespace plumwick::sync
