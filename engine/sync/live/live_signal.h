// A wake-up signal for one waiting task: `notify` from any thread; a
// notification given while nobody waits is kept for the next wait, and
// several collapse into one.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plumwick::sync {

class LiveSignal {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  explicit LiveSignal(boost::asio::any_io_executor executor)
      : executor_(executor), permit_(std::make_shared<Channel>(std::move(executor), 1)) {}

  void notify() { permit_->try_send(boost::system::error_code{}); }

  // Waits for a notification.
  boost::asio::awaitable<void> wait() {
    boost::system::error_code ec;
    auto take = permit_->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await std::move(take);
  }

  // Waits for a notification or `limit`, whichever comes first; true when
  // notified. The timer ends the wait by cancelling it, which leaves a
  // notification that comes later in place for the next wait.
  boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit) {
    if (permit_->try_receive([](boost::system::error_code) {})) co_return true;
    boost::asio::steady_timer timer(executor_, limit);
    std::weak_ptr<Channel> weak = permit_;
    timer.async_wait([weak](boost::system::error_code ec) {
      if (ec) return;
      if (auto ch = weak.lock()) ch->cancel();
    });
    boost::system::error_code ec;
    auto take = permit_->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await std::move(take);
    timer.cancel();
    co_return !ec;
  }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Channel> permit_;
};

}  // namespace plumwick::sync
