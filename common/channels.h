// Two in-process channels between threads.
//
// `Watch<T>` keeps only the latest value: a receiver first sees the current
// value, later only the newest one published since it last looked (values
// replaced before it looked are never seen). `Broadcast<T>` hands every value
// to every receiver subscribed at the time, keeping at most `capacity`
// values; a receiver that falls further behind gets `lagged`. Both close
// once, after which waiting receivers wake with `closed`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plumwick {

enum class RecvStatus : std::uint8_t { value, closed, lagged, timeout };

template <class T>
class Watch {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    T value;
    std::uint64_t version = 1;
    bool closed = false;
  };

 public:
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // The current value; it counts as seen.
    T borrow_and_mark() {
      std::lock_guard lock(s_->mu);
      seen_ = s_->version;
      return s_->value;
    }
    // Waits up to `limit` for a value newer than the last one seen.
    std::pair<RecvStatus, std::optional<T>> changed(std::chrono::milliseconds limit) {
      std::unique_lock lock(s_->mu);
      const bool woke = s_->cv.wait_for(lock, limit, [&] { return s_->version != seen_ || s_->closed; });
      if (!woke) return {RecvStatus::timeout, std::nullopt};
      if (s_->version != seen_) {
        seen_ = s_->version;
        return {RecvStatus::value, s_->value};
      }
      return {RecvStatus::closed, std::nullopt};
    }

   private:
    std::shared_ptr<State> s_;
    std::uint64_t seen_ = 0;
  };

  explicit Watch(T initial = T{}) : s_(std::make_shared<State>()) { s_->value = std::move(initial); }
  void publish(T value) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return;
      s_->value = std::move(value);
      ++s_->version;
    }
    s_->cv.notify_all();
  }
  T current() const {
    std::lock_guard lock(s_->mu);
    return s_->value;
  }
  void close() {
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
    }
    s_->cv.notify_all();
  }
  Receiver subscribe() const { return Receiver(s_); }

 private:
  std::shared_ptr<State> s_;
};

template <class T>
class Broadcast {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> kept;
    std::uint64_t next = 0;  // sequence number of the next value sent
    std::size_t capacity = 0;
    bool closed = false;
  };

 public:
  class Receiver {
   public:
    Receiver(std::shared_ptr<State> s, std::uint64_t at) : s_(std::move(s)), at_(at) {}
    // The next value, waiting up to `limit`. After `lagged` the receiver is
    // past its use: its values are gone.
    std::pair<RecvStatus, std::optional<T>> recv(std::chrono::milliseconds limit) {
      std::unique_lock lock(s_->mu);
      const bool woke = s_->cv.wait_for(lock, limit, [&] { return at_ < s_->next || s_->closed; });
      if (!woke) return {RecvStatus::timeout, std::nullopt};
      if (at_ < s_->next) {
        const std::uint64_t oldest = s_->next - s_->kept.size();
        if (at_ < oldest) return {RecvStatus::lagged, std::nullopt};
        return {RecvStatus::value, s_->kept[static_cast<std::size_t>(at_++ - oldest)]};
      }
      return {RecvStatus::closed, std::nullopt};
    }

   private:
    std::shared_ptr<State> s_;
    std::uint64_t at_;
  };

  explicit Broadcast(std::size_t capacity) : s_(std::make_shared<State>()) { s_->capacity = capacity ? capacity : 1; }
  void send(T value) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return;
      s_->kept.push_back(std::move(value));
      if (s_->kept.size() > s_->capacity) s_->kept.pop_front();
      ++s_->next;
    }
    s_->cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
    }
    s_->cv.notify_all();
  }
  // Sees the values sent from now on.
  Receiver subscribe() const {
    std::lock_guard lock(s_->mu);
    return Receiver(s_, s_->next);
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace plumwick
