// Holders of secret bytes.
//
// Every holder zeroes its memory (sodium_memzero) when it is destroyed or
// overwritten, compares in constant time, and prints as "[secret N bytes]"
// in every debug form, so key material never reaches a log or a test report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace plumwick::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void secure_zero(void* p, std::size_t n);
bool constant_time_equal(ByteView a, ByteView b);

// An allocator that zeroes every block before giving it back.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const { return true; }
};

// A fixed-size secret: keys, seeds, the account root secret.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t size_bytes = N;

  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(ByteView b) {  // b.size() must be N (callers check first)
    bytes_.fill(0);
    for (std::size_t i = 0; i < N && i < b.size(); ++i) bytes_[i] = b[i];
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray& o) {
    if (this != &o) bytes_ = o.bytes_;
    return *this;
  }
  ~SecretArray() { secure_zero(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  ByteView bytes() const { return {bytes_.data(), N}; }
  std::span<std::uint8_t, N> mutable_bytes() { return std::span<std::uint8_t, N>(bytes_); }

  bool operator==(const SecretArray& o) const { return constant_time_equal(bytes(), o.bytes()); }
  friend std::ostream& operator<<(std::ostream& os, const SecretArray&) {
    return os << "[secret " << N << " bytes]";
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretArray<32>;

// A secret of any length: opened plaintexts, decoded secrets.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes_(n) {}
  explicit SecretBytes(ByteView b) : bytes_(b.begin(), b.end()) {}
  explicit SecretBytes(std::string_view s) : SecretBytes(as_bytes(s)) {}

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  ByteView bytes() const { return {bytes_.data(), bytes_.size()}; }
  std::span<std::uint8_t> mutable_bytes() { return {bytes_.data(), bytes_.size()}; }
  std::string_view str() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  // Shrinks to the first n bytes (the dropped tail is zeroed first).
  void truncate(std::size_t n);
  void append(ByteView b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  bool operator==(const SecretBytes& o) const { return constant_time_equal(bytes(), o.bytes()); }
  friend std::ostream& operator<<(std::ostream& os, const SecretBytes& s) {
    return os << "[secret " << s.size() << " bytes]";
  }

 private:
  std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> bytes_;
};

}  // namespace plumwick::crypto
