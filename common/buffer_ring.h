// A fixed ring of byte buffers handed from one producing thread to one or
// more consuming threads, for streams where reading and the work on what was
// read (hashing, writing) run side by side. The producer takes a free buffer,
// fills it and publishes it; each consumer takes every published buffer in
// order and releases it when done, and a buffer is free again once all of
// them released it. The memory is allocated once and zeroed when the ring
// goes, since the content may be private.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace plumwick {

class BufferRing {
 public:
  BufferRing(std::size_t buffers, std::size_t bytes, std::size_t consumers = 1)
      : storage_(buffers * bytes), used_(buffers), buffers_(buffers), bytes_(bytes), taken_(consumers),
        released_(consumers) {}
  ~BufferRing() { explicit_bzero(storage_.data(), storage_.size()); }
  BufferRing(const BufferRing&) = delete;
  BufferRing& operator=(const BufferRing&) = delete;

  std::size_t buffer_bytes() const { return bytes_; }

  // The producer's next buffer, once one is free; none when the consumer
  // stopped.
  std::optional<std::span<std::uint8_t>> next_free() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      return stopped_ || published_ - *std::min_element(released_.begin(), released_.end()) < buffers_;
    });
    if (stopped_) return std::nullopt;
    return slot(published_);
  }
  // Hands the buffer from `next_free` over with its first `used` bytes.
  void publish(std::size_t used) {
    {
      std::lock_guard lock(mu_);
      used_[published_ % buffers_] = used;
      ++published_;
    }
    changed_.notify_all();
  }
  // No buffer follows the ones published.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Consumer `c`'s next published buffer; none once the ring is closed and
  // it took every buffer.
  std::optional<std::span<const std::uint8_t>> next_full(std::size_t c = 0) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || published_ > taken_[c]; });
    if (published_ == taken_[c]) return std::nullopt;
    const std::size_t n = used_[taken_[c] % buffers_];
    return slot(taken_[c]++).first(n);
  }
  // Consumer `c` is done with its buffer from `next_full`.
  void release(std::size_t c = 0) {
    {
      std::lock_guard lock(mu_);
      ++released_[c];
    }
    changed_.notify_all();
  }
  // A consumer gives up: the producer's `next_free` returns none.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::span<std::uint8_t> slot(std::size_t n) { return {storage_.data() + (n % buffers_) * bytes_, bytes_}; }

  std::vector<std::uint8_t> storage_;
  std::vector<std::size_t> used_;
  const std::size_t buffers_, bytes_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t published_ = 0;
  std::vector<std::size_t> taken_, released_;  // per consumer
  bool closed_ = false, stopped_ = false;
};

}  // namespace plumwick
