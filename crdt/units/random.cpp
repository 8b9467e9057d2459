/*
 * Random bytes come from whichever source the calling thread has installed, with libsodium's
 * generator as the fallback. The choice is one thread-local pointer that scoped overrides swap and
 * put back, so an override on one thread does not affect the others.
 */
#include "crdt/units/random.h"

#include <array>
#include <cstring>
#include <utility>

#include <sodium.h>

#include "common/panic.h"

namespace plumwick {
namespace {

class SodiumRandom final : public RandomSource {
 public:
  SodiumRandom() {
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0) panic("libsodium no se pudo iniciar");
  }
  void fill(std::span<std::uint8_t> out) override { randombytes_buf(out.data(), out.size()); }
};

class FunctionRandom final : public RandomSource {
 public:
  explicit FunctionRandom(std::function<void(std::span<std::uint8_t>)> fill) : fill_(std::move(fill)) {}
  void fill(std::span<std::uint8_t> out) override { fill_(out); }

 private:
  std::function<void(std::span<std::uint8_t>)> fill_;
};

thread_local RandomSource* current_source = nullptr;

}  // namespace

std::uint64_t RandomSource::next_u64() {
  std::array<std::uint8_t, 8> bytes{};
  fill(bytes);
  std::uint64_t v = 0;
  // The first byte ends up highest whatever the host's byte order: 01 02 ... 08 gives
  // 0x0102030405060708.
  for (auto b : bytes) v = (v << 8) | b;
  return v;
}

RandomSource& system_random() {
  static SodiumRandom source;
  return source;
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  // Each call draws a fresh block keyed by (seed, call number), so the stream
  // depends only on the seed and the sequence of requests.
  std::array<unsigned char, randombytes_SEEDBYTES> key{};
  std::memcpy(key.data(), &seed_, sizeof seed_);
  std::memcpy(key.data() + 8, &block_, sizeof block_);
  // Splitting a request changes the stream: two 8-byte fills use two keys, one 16-byte fill uses
  // one.
  ++block_;
  randombytes_buf_deterministic(out.data(), out.size(), key.data());
}

RandomSource& thread_random() { return current_source ? *current_source : system_random(); }

ScopedRandomSource::ScopedRandomSource(RandomSource& source) : previous_(current_source) {
  current_source = &source;
}

ScopedRandomSource::ScopedRandomSource(std::function<void(std::span<std::uint8_t>)> fill)
    : owned_(std::make_unique<FunctionRandom>(std::move(fill))), previous_(current_source) {
  current_source = owned_.get();
}

// Nested overrides must end in reverse order, on the thread that made them.
ScopedRandomSource::~ScopedRandomSource() { current_source = previous_; }

}  // namespace plumwick
