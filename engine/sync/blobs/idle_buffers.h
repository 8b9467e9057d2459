// Chunk buffers between transfers: the buffers of a transfer that ended
// wait a short while for the next one (the pass fetches attachments one
// after another; a user adds files in a row). Fresh memory costs a page
// fault for every page it fills, which on a virtual machine costs more
// than hashing the same bytes. The buffers come in holding nothing secret
// (zeroes, or ciphertext that was sent or opened); at most a bound
// of them wait, and all are freed once none was taken or given for the
// idle time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plumwick::sync {

class IdleBuffers {
 public:
  // The process's own: twelve buffers (48 MiB) for ten seconds.
  static IdleBuffers& process();

  IdleBuffers(std::size_t most_kept, std::chrono::milliseconds idle) : most_kept_(most_kept), idle_(idle) {}
  ~IdleBuffers();
  IdleBuffers(const IdleBuffers&) = delete;
  IdleBuffers& operator=(const IdleBuffers&) = delete;

  // A waiting buffer, if any.
  std::optional<std::string> take();
  // Buffers that hold nothing secret; those beyond the bound are freed.
  void keep(std::vector<std::string> buffers);
  std::size_t size() const;

 private:
  void sweep();

  const std::size_t most_kept_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> kept_;
  std::chrono::steady_clock::time_point last_used_;
  bool stopping_ = false;
  std::thread sweeper_;  // started with the first buffers kept
};

}  // namespace plumwick::sync
