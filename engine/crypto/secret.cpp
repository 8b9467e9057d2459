/*
 * Wipes and compares secret memory through libsodium, for the holders declared in the header.
 */
#include "engine/crypto/secret.h"

#include <sodium.h>

namespace plumwick::crypto {

void secure_zero(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecretBytes::truncate(std::size_t n) {
  if (n >= bytes_.size()) return;
  // resize keeps the vector's capacity, so dropped bytes would otherwise linger in memory.
  secure_zero(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n);
}

}  // namespace plumwick::crypto
