// Flushes a file to the disk behind the thread that writes it: each time a
// few MiB more were written, a thread of its own makes them durable
// (fdatasync) while the writing goes on. A disk that holds writes in a
// cache of its own takes time in proportion to what it holds at a flush, so
// the writer's final flush before the file is used then finds only the
// last few MiB, not the whole file. It promises nothing itself: that final
// flush stays the writer's. A file that stays below the step starts no
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plumwick {

class FlushBehind {
 public:
  static constexpr std::uint64_t kStepBytes = 8u << 20;

  // `fd` stays open until `stop` returned.
  explicit FlushBehind(int fd, std::uint64_t step = kStepBytes) : fd_(fd), step_(step) {}
  ~FlushBehind() { stop(); }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // The writer wrote `bytes` more.
  void wrote(std::uint64_t bytes);
  // Waits for a flush under way; none starts after it. Idempotent.
  void stop();
  // How many bytes a finished flush covered (for tests).
  std::uint64_t flushed() const;

 private:
  void run();

  int fd_;
  std::uint64_t step_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::uint64_t written_ = 0, flushed_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace plumwick
