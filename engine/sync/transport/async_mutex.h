// An asynchronous mutex on the Asio runtime: `co_await m.lock()` waits
// without blocking a thread and gives a guard that unlocks when it goes.
// Waiters are served in arrival order. Safe to use from any thread; may be
// held across waits of the runtime (unlike a std::mutex).
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plumwick::transport {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return m_ != nullptr; }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // The one permit is a value waiting in a channel of capacity 1: locking
  // receives it, unlocking puts it back.
  explicit AsyncMutex(boost::asio::any_io_executor executor) : permit_(std::move(executor), 1) {
    permit_.try_send(boost::system::error_code{});
  }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    boost::system::error_code ec;
    auto take = permit_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await std::move(take);
    co_return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!permit_.try_receive([](boost::system::error_code) {})) return std::nullopt;
    return Guard(this);
  }

 private:
  void unlock() { permit_.try_send(boost::system::error_code{}); }

  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> permit_;
};

}  // namespace plumwick::transport
