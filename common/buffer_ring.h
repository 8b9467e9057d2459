// A fixed ring of byte buffers handed from one producing thread to one
// consuming thread, for streams where reading and the work on what was read
// (hashing, writing) run side by side. The producer takes a free buffer,
// fills it and publishes it; the consumer takes published buffers in order
// and releases each when done. The memory is allocated once and zeroed when
// the ring goes, since the content may be private.
#pragma once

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
  BufferRing(std::size_t buffers, std::size_t bytes)
      : storage_(buffers * bytes), used_(buffers), buffers_(buffers), bytes_(bytes) {}
  ~BufferRing() { explicit_bzero(storage_.data(), storage_.size()); }
  BufferRing(const BufferRing&) = delete;
  BufferRing& operator=(const BufferRing&) = delete;

  std::size_t buffer_bytes() const { return bytes_; }

  // The producer's next buffer, once one is free; none when the consumer
  // stopped.
  std::optional<std::span<std::uint8_t>> next_free() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || published_ - released_ < buffers_; });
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

  // The consumer's next published buffer; none once the ring is closed and
  // every buffer was taken.
  std::optional<std::span<const std::uint8_t>> next_full() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || published_ > taken_; });
    if (published_ == taken_) return std::nullopt;
    const std::size_t n = used_[taken_ % buffers_];
    return slot(taken_++).first(n);
  }
  // The consumer is done with the buffer from `next_full`.
  void release() {
    {
      std::lock_guard lock(mu_);
      ++released_;
    }
    changed_.notify_all();
  }
  // The consumer gives up: the producer's `next_free` returns none.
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
  std::size_t published_ = 0, taken_ = 0, released_ = 0;
  bool closed_ = false, stopped_ = false;
};

}  // namespace plumwick
