// Storage for the sequence's spans: elements in chunks of 2^Shift, numbered
// from 0. The first chunk grows as a vector does, so a small sequence holds
// little; past it, growing adds a chunk and never moves what is stored, so a
// large document arriving from another device is not copied again and again
// as it grows and never needs one large block of fresh memory. References to
// elements past the first chunk stay valid until the store is cleared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plumwick {

template <class T, unsigned Shift>
class ChunkedStore {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << Shift;

  ChunkedStore() = default;
  // Delegates first, so that a copy failing halfway frees what it made.
  ChunkedStore(const ChunkedStore& other) : ChunkedStore() {
    reserve(other.size_);
    for (std::size_t i = 0; i < other.size_; ++i) emplace_back(other[i]);
  }
  ChunkedStore(ChunkedStore&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {
    other.chunks_.clear();
  }
  ChunkedStore& operator=(const ChunkedStore& other) {
    if (this != &other) {
      ChunkedStore copy(other);
      swap(copy);
    }
    return *this;
  }
  ChunkedStore& operator=(ChunkedStore&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~ChunkedStore() { clear(); }

  void swap(ChunkedStore& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return chunks_[i >> Shift][i & (kChunk - 1)]; }
  const T& operator[](std::size_t i) const { return chunks_[i >> Shift][i & (kChunk - 1)]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Room in the chunk list for `n` elements (the chunks come as needed).
  void reserve(std::size_t n) { chunks_.reserve((n + kChunk - 1) >> Shift); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    T* slot = &(*this)[size_];
    std::construct_at(slot, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

  // Appends a default-initialized element: members without an initializer
  // (and padding) are left as they come instead of zeroed first, for a
  // caller that sets them all.
  T& push_default() {
    if (size_ == capacity_) grow();
    T* slot = &(*this)[size_];
    ::new (static_cast<void*>(slot)) T;
    ++size_;
    return *slot;
  }

  void clear() noexcept {
    for (std::size_t i = size_; i > 0; --i) std::destroy_at(&(*this)[i - 1]);
    size_ = 0;
    for (T* c : chunks_) release(c);
    chunks_.clear();
    capacity_ = 0;
  }

 private:
  static T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
  }
  static void release(T* p) { ::operator delete(p, std::align_val_t(alignof(T))); }

  void grow() {
    if (capacity_ < kChunk) {
      // The first chunk, still partly allocated: double it.
      const std::size_t cap = capacity_ == 0 ? std::min<std::size_t>(4, kChunk) : std::min(2 * capacity_, kChunk);
      if (chunks_.empty()) chunks_.reserve(1);
      T* fresh = allocate(cap);
      if (!chunks_.empty()) {
        T* old = chunks_[0];
        std::uninitialized_move(old, old + size_, fresh);
        std::destroy(old, old + size_);
        release(old);
        chunks_[0] = fresh;
      } else {
        chunks_.push_back(fresh);
      }
      capacity_ = cap;
      return;
    }
    // Room first, so that nothing leaks if growing the list fails.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size());
    chunks_.push_back(allocate(kChunk));
    capacity_ += kChunk;
  }

  std::vector<T*> chunks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // elements the chunks can hold
};

}  // namespace plumwick
