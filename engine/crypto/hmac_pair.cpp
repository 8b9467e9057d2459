/*
 * Computes two HMAC-SHA256 values over one stream of bytes by advancing two inner hashes together
 * through sha256_lanes. The constructor absorbs each key's padded block into an inner and an outer
 * state, update feeds whole message blocks to both inner states and holds the rest in pending_,
 * and finish closes the inner hashes and runs each digest through its outer state. finish leaves
 * the states advanced, so one object serves one message.
 */
#include "engine/crypto/hmac_pair.h"

#include <algorithm>
#include <cstring>

#include "engine/crypto/primitives.h"

namespace plumwick::crypto {

namespace {

// The key as one block (RFC 2104): hashed first when longer than a block.
std::array<std::uint8_t, 64> key_block(ByteView key) {
  // The zero fill is HMAC's key padding: a 32-byte key is followed by 32 zero bytes, and so is the
  // digest of a key longer than 64.
  std::array<std::uint8_t, 64> block{};
  if (key.size() > block.size()) {
    Sha256 md;
    md.update(key);
    Digest32 short_key = md.finish();
    std::copy(short_key.begin(), short_key.end(), block.begin());
    secure_zero(short_key.data(), short_key.size());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  return block;
}

void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = std::uint8_t(v >> 24), out[1] = std::uint8_t(v >> 16), out[2] = std::uint8_t(v >> 8), out[3] = std::uint8_t(v);
}

Digest32 pair_digest(const Sha256State& s) {
  Digest32 out;
  for (int i = 0; i < 8; ++i) put_be32(out.data() + 4 * i, s[i]);
  return out;
}

// The padding after `size` bytes whose last `tail` bytes (fewer than a
// block) are `bytes`: one or two blocks into `out`; how many.
std::size_t padded_tail(const std::uint8_t* bytes, std::size_t tail, std::uint64_t size, std::uint8_t (&out)[128]) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, bytes, tail);
  out[tail] = 0x80;
  // The 0x80 byte and the 8-byte length must fit behind the tail: 55 bytes make exactly 64 and one
  // block, 56 make 65 and need a second.
  const std::size_t blocks = tail + 1 + 8 <= 64 ? 1 : 2;
  const std::uint64_t bits = size * 8;
  // The bit length goes in big-endian, written backwards from the last byte of the final block.
  for (int i = 0; i < 8; ++i) out[64 * blocks - 1 - i] = std::uint8_t(bits >> (8 * i));
  return blocks;
}

}  // namespace

HmacSha256Pair::HmacSha256Pair(ByteView first_key, ByteView second_key, LaneCode code) : code_(code) {
  const ByteView keys[2] = {first_key, second_key};
  for (std::size_t k = 0; k < 2; ++k) {
    std::array<std::uint8_t, 64> block = key_block(keys[k]);
    std::array<std::uint8_t, 64> pad;
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    inner_[k] = kSha256Initial;
    // From here the inner state has consumed 64 bytes that total_ does not count; finish adds them
    // to the length.
    sha256_lanes(std::span(&inner_[k], 1), pad.data(), 1, code_);
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
    outer_[k] = kSha256Initial;
    sha256_lanes(std::span(&outer_[k], 1), pad.data(), 1, code_);
    secure_zero(block.data(), block.size());
    secure_zero(pad.data(), pad.size());
  }
}

HmacSha256Pair::~HmacSha256Pair() {
  secure_zero(inner_.data(), sizeof inner_);
  secure_zero(outer_.data(), sizeof outer_);
  secure_zero(pending_.data(), pending_.size());
}

void HmacSha256Pair::update(ByteView data) {
  total_ += data.size();
  // A held partial block must be completed before new blocks are hashed, or the bytes would go in
  // out of order. With 10 bytes held and 100 arriving, 54 fill the block and 46 become the new
  // remainder.
  if (pending_size_ > 0) {
    const std::size_t n = std::min(data.size(), pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, data.data(), n);
    pending_size_ += n;
    data = data.subspan(n);
    if (pending_size_ < pending_.size()) return;
    sha256_lanes(inner_, pending_.data(), 1, code_);
    pending_size_ = 0;
  }
  const std::size_t blocks = data.size() / 64;
  if (blocks > 0) sha256_lanes(inner_, data.data(), blocks, code_);
  data = data.subspan(blocks * 64);
  // At most 63 bytes are left here, so pending_ is never full between calls, as padded_tail
  // requires.
  std::memcpy(pending_.data(), data.data(), data.size());
  pending_size_ = data.size();
}

std::pair<Digest32, Digest32> HmacSha256Pair::finish() {
  std::uint8_t tail[128];
  // Both inner hashes saw the key's block and then the same bytes.
  const std::size_t blocks = padded_tail(pending_.data(), pending_size_, 64 + total_, tail);
  sha256_lanes(inner_, tail, blocks, code_);
  Digest32 macs[2];
  for (std::size_t k = 0; k < 2; ++k) {
    Digest32 inner = pair_digest(inner_[k]);
    // The outer message is the 64-byte key block plus a 32-byte digest, 96 bytes in all. Its tail
    // of 32 always pads to one block, so the returned count is not needed.
    padded_tail(inner.data(), inner.size(), 64 + inner.size(), tail);
    sha256_lanes(std::span(&outer_[k], 1), tail, 1, code_);
    macs[k] = pair_digest(outer_[k]);
    secure_zero(inner.data(), inner.size());
  }
  secure_zero(tail, sizeof tail);
  return {macs[0], macs[1]};
}

}  // namespace plumwick::crypto
