#include "engine/sync/blobs/chunk_buffers.h"

#include <algorithm>

#include "engine/crypto/secret.h"
#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/blobs/idle_buffers.h"

namespace plumwick::sync {

std::shared_ptr<ChunkBuffers> ChunkBuffers::make(std::size_t most_kept) {
  return make(most_kept, IdleBuffers::process());
}

std::shared_ptr<ChunkBuffers> ChunkBuffers::make(std::size_t most_kept, IdleBuffers& idle) {
  return std::make_shared<ChunkBuffers>(most_kept, idle);
}

ChunkBuffers::~ChunkBuffers() { idle_.keep(std::move(kept_)); }

std::string ChunkBuffers::take() {
  {
    std::lock_guard lock(mu_);
    if (!kept_.empty()) {
      std::string out = std::move(kept_.back());
      kept_.pop_back();
      return out;
    }
  }
  if (std::optional<std::string> waiting = idle_.take()) return std::move(*waiting);
  // Reserved, not touched: its pages are mapped as it is first filled.
  std::string fresh;
  fresh.reserve(kRoom);
  return fresh;
}

void ChunkBuffers::give_back(std::string buffer, Holds holds) {
  // Bytes past the end may have been written too (a read or an opening that
  // failed half way), so the whole room is cleared.
  if (holds == Holds::content) {
    buffer.resize_and_overwrite(buffer.capacity(), [](char* p, std::size_t n) {
      crypto::secure_zero(p, n);
      return std::size_t{0};
    });
  }
  buffer.clear();
  if (buffer.capacity() < kMaxSealedChunk) return;
  std::lock_guard lock(mu_);
  if (kept_.size() < most_kept_) kept_.push_back(std::move(buffer));
}

std::shared_ptr<const std::string> ChunkBuffers::share(std::string filled, Holds holds) {
  return std::shared_ptr<const std::string>(new std::string(std::move(filled)),
                                            [pool = shared_from_this(), holds](const std::string* body) {
                                              std::unique_ptr<std::string> owned(const_cast<std::string*>(body));
                                              pool->give_back(std::move(*owned), holds);
                                            });
}

std::span<std::uint8_t> ChunkBuffers::aligned(std::string& buffer, std::size_t size) {
  if (buffer.capacity() < kRoom) buffer.reserve(kRoom);
  // Grown over bytes it already has; the caller writes what it uses.
  buffer.resize_and_overwrite(buffer.capacity(), [](char*, std::size_t n) { return n; });
  auto* at = reinterpret_cast<std::uint8_t*>(buffer.data());
  const std::size_t skip = (kPage - reinterpret_cast<std::uintptr_t>(at) % kPage) % kPage;
  return std::span(at + skip, std::min(size, crypto::blobs::kChunkBytes));
}

std::size_t ChunkBuffers::kept() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

}  // namespace plumwick::sync
