// The chunk buffers of one attachment transfer, used again from chunk to
// chunk: a fresh 4 MiB buffer costs a page fault for every page it fills,
// which adds up to a good part of a transfer's time. Each has room for a
// sealed chunk, or for a chunk's content at a page boundary (`aligned`).
// A buffer given back that held content is zeroed; one that only ever held
// ciphertext (a sealed request body, an answer opened elsewhere) is not,
// since nothing in it is secret. Buffers are kept while fewer than the
// pool's bound are; the others are freed. When the last holder lets the
// pool go, the kept ones wait in `IdleBuffers` for the next transfer, which
// takes them before it asks for fresh memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/crypto/blobs.h"

namespace plumwick::sync {

class IdleBuffers;

class ChunkBuffers : public std::enable_shared_from_this<ChunkBuffers> {
 public:
  // At most `most_kept` buffers wait to be taken again; `idle` holds them
  // between transfers (the process's own by default).
  static std::shared_ptr<ChunkBuffers> make(std::size_t most_kept);
  static std::shared_ptr<ChunkBuffers> make(std::size_t most_kept, IdleBuffers& idle);

  // What a buffer given back holds over its room (bytes past its end
  // included): content, or ciphertext and zeroes alone.
  enum class Holds { content, ciphertext };

  // An empty buffer with room for a sealed chunk.
  std::string take();
  // Zeroed over all its room unless it holds ciphertext alone, then kept or
  // freed.
  void give_back(std::string buffer, Holds holds = Holds::content);
  // `filled` as a request body that every attempt of a call shares; it is
  // given back when the last of them lets it go.
  std::shared_ptr<const std::string> share(std::string filled, Holds holds = Holds::content);

  // The 4 MiB of `buffer` (grown to its whole room) that start at a page
  // boundary, where a file opened for direct writes can take them.
  static std::span<std::uint8_t> aligned(std::string& buffer, std::size_t size);

  std::size_t kept() const;

  // A page, the alignment of direct writes; the room of every buffer.
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kRoom = crypto::blobs::kChunkBytes + kPage;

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
