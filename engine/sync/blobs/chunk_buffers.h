// The chunk buffers of one attachment transfer, used again from chunk to
// chunk: a fresh 4 MiB buffer costs a page fault for every page it fills,
// which adds up to a good part of a transfer's time. A buffer given back is
// zeroed (it held content, or content's ciphertext) and kept while fewer
// than the pool's bound are; the others are freed. When the last holder
// lets the pool go, the kept ones wait in `IdleBuffers` for the next
// transfer, which takes them before it asks for fresh memory.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plumwick::sync {

class IdleBuffers;

class ChunkBuffers : public std::enable_shared_from_this<ChunkBuffers> {
 public:
  // At most `most_kept` buffers wait to be taken again; `idle` holds them
  // between transfers (the process's own by default).
  static std::shared_ptr<ChunkBuffers> make(std::size_t most_kept);
  static std::shared_ptr<ChunkBuffers> make(std::size_t most_kept, IdleBuffers& idle);

  // An empty buffer with room for a sealed chunk.
  std::string take();
  // Zeroed over all its room, then kept or freed.
  void give_back(std::string buffer);
  // `filled` as a request body that every attempt of a call shares; it is
  // given back when the last of them lets it go.
  std::shared_ptr<const std::string> share(std::string filled);

  std::size_t kept() const;

  ChunkBuffers(std::size_t most_kept, IdleBuffers& idle) : most_kept_(most_kept), idle_(idle) {}
  ~ChunkBuffers();
  ChunkBuffers(const ChunkBuffers&) = delete;
  ChunkBuffers& operator=(const ChunkBuffers&) = delete;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> kept_;
  std::size_t most_kept_;
  IdleBuffers& idle_;
};

}  // namespace plumwick::sync
