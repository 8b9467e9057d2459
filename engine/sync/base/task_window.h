// A bounded number of an account's tasks under way at once, their results
// taken in the order the tasks were started: the chunks of an attachment go
// up and come down several at a time while the one file is read, hashed and
// written in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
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

// Runs `task(i)` for every i below `count`, at most `window` of them under
// way at once on the caller's executor, and hands each result to
// `take(i, value)` in the order of i. The first failure, of a task or of
// `take`, ends the run: no task starts after it, those under way are
// awaited, and the failure is returned (an exception of a task is thrown
// again). Nothing a task was started with outlives the run, so a task may
// refer to what the caller holds.
//
//   task: (std::uint64_t) -> awaitable<SyncResult<T>>
//   take: (std::uint64_t, T&) -> SyncResult<void>
template <class T, class Task, class Take>
boost::asio::awaitable<transport::SyncResult<void>> run_in_window(std::uint64_t count, std::size_t window, Task task,
                                                                  Take take) {
  namespace net = boost::asio;
  using Outcome = transport::SyncResult<T>;
  using Landing = net::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, Outcome)>;
  const auto executor = co_await net::this_coro::executor;
  const std::size_t most = std::max<std::size_t>(window, 1);
  std::deque<std::shared_ptr<Landing>> under_way;
  std::uint64_t started = 0;
  std::optional<transport::SyncError> failed;
  std::exception_ptr thrown;
  for (std::uint64_t i = 0; i < count && !failed && !thrown; ++i) {
    for (; started < count && under_way.size() < most; ++started) {
      auto landing = std::make_shared<Landing>(executor, 1);
      net::co_spawn(executor, task(started), [landing](std::exception_ptr e, Outcome r) {
        landing->try_send(boost::system::error_code{}, e, std::move(r));
      });
      under_way.push_back(std::move(landing));
    }
    auto receiving = under_way.front()->async_receive(net::use_awaitable);
    std::tuple<std::exception_ptr, Outcome> landed = co_await std::move(receiving);
    under_way.pop_front();
    Outcome& r = std::get<1>(landed);
    if (std::get<0>(landed)) thrown = std::get<0>(landed);
    else if (!r) failed = std::move(r).error();
    else if (transport::SyncResult<void> taken = take(i, *r); !taken) failed = std::move(taken).error();
  }
  while (!under_way.empty()) {
    auto receiving = under_way.front()->async_receive(net::use_awaitable);
    (void)co_await std::move(receiving);
    under_way.pop_front();
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failed) co_return transport::fail(std::move(*failed));
  co_return transport::SyncResult<void>();
}

}  // namespace plumwick::sync
