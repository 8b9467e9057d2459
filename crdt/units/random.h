// Where the whole program gets its randomness.
//
// Everything that needs random bits (actor ids, random UUIDs, short column
// ids, keys, nonces, tokens) draws them from the calling thread's current
// `RandomSource`. By default that is the system generator (libsodium); a test
// installs a `SeededRandom`, or a function that fills the bytes, with
// `ScopedRandomSource` to make ids and nonces repeatable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace plumwick {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  std::uint64_t next_u64();
};

// The system's cryptographically strong generator.
RandomSource& system_random();

// A repeatable stream of bytes derived from a 64-bit seed (for tests).
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : seed_(seed) {}
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t seed_;
  std::uint64_t block_ = 0;
};

// The calling thread's current source (the system one unless overridden).
RandomSource& thread_random();

// Fills `out` from the calling thread's current source.
inline void random_fill(std::span<std::uint8_t> out) {
  if (!out.empty()) thread_random().fill(out);
}

// Makes `source` (or a source that calls `fill`) the calling thread's current
// source for the lifetime of this object, then restores the previous one.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  explicit ScopedRandomSource(std::function<void(std::span<std::uint8_t>)> fill);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  std::unique_ptr<RandomSource> owned_;
  RandomSource* previous_;
};

}  // namespace plumwick
