// Work items shared out over a few threads: the calling thread and up to
// `threads - 1` helpers take the next item until none is left. A helper for
// every `per_thread` items or so; fewer items run on the calling thread
// alone. When no thread can be started, those started and the caller do the
// work. `work(i)` must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace plumwick {

template <class F>
void for_each_on_threads(std::size_t count, unsigned threads, std::size_t per_thread, const F& work) {
  std::atomic<std::size_t> next = 0;
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  const std::size_t helpers =
      std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count / std::max<std::size_t>(1, per_thread));
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had.
  }
  run();
}

}  // namespace plumwick
