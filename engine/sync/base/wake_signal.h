// A wake-up signal between the tasks of one account. A signal wakes the
// oldest waiter; given while nobody waits it is kept (one kept signal, more
// add nothing) and ends the next wait at once. `close` ends every wait, now
// and later: the account's tasks are stopping.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace plumwick::sync {

enum class Woken { signal, timeout, closed };

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void notify();
  void close();
  bool closed() const;
  // Whether a signal is kept for the next waiter.
  bool pending() const;

  // Until a signal (or close). Build the awaitable in its own statement.
  boost::asio::awaitable<Woken> wait();
  // Until a signal, or `limit` has passed.
  boost::asio::awaitable<Woken> wait_for(std::chrono::steady_clock::duration limit);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace plumwick::sync
