// Storage for the sequence's spans: elements in fixed chunks of 2^Shift,
// numbered from 0. Growing adds a chunk and never moves what is stored, so a
// large document arriving from another device is not copied again and again
// as it grows, never needs one large block of fresh memory, and references
// to stored elements stay valid until the store is cleared.
#pragma once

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
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {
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
    if (size_ == chunks_.size() << Shift) add_chunk();
    T* slot = chunks_[size_ >> Shift] + (size_ & (kChunk - 1));
    std::construct_at(slot, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

  void clear() noexcept {
    for (std::size_t i = size_; i > 0; --i) std::destroy_at(&(*this)[i - 1]);
    size_ = 0;
    for (T* c : chunks_) ::operator delete(c, std::align_val_t(alignof(T)));
    chunks_.clear();
  }

 private:
  void add_chunk() {
    // Room first, so that nothing leaks if growing the list fails.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.empty() ? 8 : 2 * chunks_.size());
    chunks_.push_back(static_cast<T*>(::operator new(kChunk * sizeof(T), std::align_val_t(alignof(T)))));
  }

  std::vector<T*> chunks_;
  std::size_t size_ = 0;
};

}  // namespace plumwick
