// The chunk buffers of a transfer: taken again with their memory, empty and
// zeroed over all their room unless they held ciphertext alone, no more
// kept than the bound, content room at a page boundary, a shared request
// body back in the pool only once its last holder let it go, and the
// buffers of an ended transfer taken by the next one, until they sat idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/blobs/chunk_buffers.h"
#include "engine/sync/blobs/idle_buffers.h"

namespace plumwick::sync {
namespace chunk_buffers_test {

// Whether every byte of the buffer's room is zero.
bool all_zero(std::string& buffer) {
  bool zero = true;
  buffer.resize_and_overwrite(buffer.capacity(), [&zero](char* p, std::size_t n) {
    zero = std::all_of(p, p + n, [](char c) { return c == 0; });
    return std::size_t{0};
  });
  return zero;
}

TEST(ChunkBuffers, BuffersComeBackEmptyZeroedAndBounded) {
  auto pool = ChunkBuffers::make(2);
  std::string first = pool->take();
  EXPECT_TRUE(first.empty());
  EXPECT_GE(first.capacity(), kMaxSealedChunk);
  first.assign(kMaxSealedChunk, 'p');
  // Bytes past the end count too: an opening that failed half way leaves
  // plaintext there.
  first.resize(10);
  const char* memory = first.data();
  pool->give_back(std::move(first));
  std::string again = pool->take();
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(all_zero(again));

  pool->give_back(std::move(again));
  pool->give_back(pool->take());  // the same one once more
  pool->give_back(std::string(kMaxSealedChunk, 'a'));
  pool->give_back(std::string(kMaxSealedChunk, 'b'));
  EXPECT_EQ(pool->kept(), 2u);
  auto small = ChunkBuffers::make(4);
  small->give_back(std::string(100, 'c'));
  EXPECT_EQ(small->kept(), 0u);
}

// A buffer that held ciphertext alone comes back as it was, without a
// pass to zero it; the content room it lends lies on a page boundary inside
// the buffer's own memory.
TEST(ChunkBuffers, CiphertextIsKeptAsItIsAndContentRoomIsPageAligned) {
  auto pool = ChunkBuffers::make(2);
  std::string sealed = pool->take();
  sealed.assign(kMaxSealedChunk, 'c');
  pool->give_back(std::move(sealed), ChunkBuffers::Holds::ciphertext);
  std::string again = pool->take();
  EXPECT_TRUE(again.empty());
  EXPECT_FALSE(all_zero(again));
  std::shared_ptr<const std::string> body = pool->share(std::move(again), ChunkBuffers::Holds::ciphertext);
  body.reset();
  EXPECT_FALSE(all_zero(again = pool->take()));

  for (const std::size_t size : {std::size_t{0}, std::size_t{5000}, crypto::blobs::kChunkBytes}) {
    const std::span<std::uint8_t> room = ChunkBuffers::aligned(again, size);
    EXPECT_EQ(room.size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.data()) % ChunkBuffers::kPage, 0u);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(again.data());
    EXPECT_GE(room.data(), begin);
    EXPECT_LE(room.data() + room.size(), begin + again.size());
  }
  std::fill_n(ChunkBuffers::aligned(again, 10).data(), 10, std::uint8_t{'p'});
  pool->give_back(std::move(again));
  EXPECT_TRUE(all_zero(again = pool->take()));
}

TEST(ChunkBuffers, ASharedBodyReturnsWhenItsLastHolderLetsGo) {
  auto pool = ChunkBuffers::make(4);
  std::string body = pool->take();
  body.assign(5000, 's');
  std::shared_ptr<const std::string> shared = pool->share(std::move(body));
  EXPECT_EQ(*shared, std::string(5000, 's'));
  std::shared_ptr<const std::string> attempt = shared;  // a second attempt of the call
  shared.reset();
  EXPECT_EQ(pool->kept(), 0u);
  attempt.reset();
  EXPECT_EQ(pool->kept(), 1u);

  // A body outlives the transfer's own hold on the pool.
  shared = pool->share(pool->take());
  std::weak_ptr<ChunkBuffers> held = pool;
  pool.reset();
  EXPECT_FALSE(held.expired());
  shared.reset();
  EXPECT_TRUE(held.expired());
}

TEST(ChunkBuffers, TheNextTransferTakesTheBuffersOfTheLastUntilTheySatIdle) {
  IdleBuffers idle(2, std::chrono::milliseconds(50));
  auto first = ChunkBuffers::make(4, idle);
  std::set<const char*> memory;
  std::vector<std::string> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(first->take());
    taken.back().assign(kMaxSealedChunk, 'p');
    memory.insert(taken.back().data());
  }
  for (std::string& b : taken) first->give_back(std::move(b));
  EXPECT_EQ(idle.size(), 0u);  // kept by the transfer while it runs
  first.reset();
  EXPECT_EQ(idle.size(), 2u);  // no more than the bound wait

  auto next = ChunkBuffers::make(4, idle);
  std::string again = next->take();
  EXPECT_TRUE(memory.contains(again.data()));
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(all_zero(again));
  EXPECT_EQ(idle.size(), 1u);
  next->give_back(std::move(again));
  next.reset();
  EXPECT_EQ(idle.size(), 2u);

  // Untouched for the idle time: freed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (idle.size() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(idle.size(), 0u);
}

}  // namespace chunk_buffers_test
}  // namespace plumwick::sync
