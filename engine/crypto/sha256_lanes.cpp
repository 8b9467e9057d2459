/*
 * Compresses a run of message blocks into one or two SHA-256 states, with the SHA instructions
 * when the processor has them and with plain C++ otherwise. Both paths read and write the states
 * as the ordinary eight words, so one message may be fed in several calls, even through different
 * paths. Padding, the length field and turning the words into digest bytes are left to the caller.
 */
#include "engine/crypto/sha256_lanes.h"

#include <cpuid.h>
#include <immintrin.h>

#include "common/panic.h"

namespace plumwick::crypto {

namespace {

// The accelerated rounds load these four at a time with _mm_load_si128, which needs 16-byte
// alignment.
alignas(16) constexpr std::uint32_t kLaneRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t lane_rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void portable_lane(Sha256State& h, const std::uint8_t* block) {
  std::uint32_t w[64];
  // Message words are big-endian: bytes 61 62 63 80 become 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = lane_rotr(w[i - 15], 7) ^ lane_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = lane_rotr(w[i - 2], 17) ^ lane_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = k + (lane_rotr(e, 6) ^ lane_rotr(e, 11) ^ lane_rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                             kLaneRounds[i] + w[i];
    const std::uint32_t t2 = (lane_rotr(a, 2) ^ lane_rotr(a, 13) ^ lane_rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the result to the old state, rather than replacing it, is part of the compression and
  // chains the blocks.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// The states as the SHA instructions hold them: ABEF and CDGH.
template <std::size_t N>
__attribute__((target("sha,sse4.1,ssse3"))) void accelerated_lanes(Sha256State* states, const std::uint8_t* data,
                                                                     std::size_t blocks) {
  // Reverses the bytes inside each 32-bit word, since the loads are little-endian and the message
  // is not.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[N], cdgh[N];
  for (std::size_t n = 0; n < N; ++n) {
    // Lanes from low to high: a b c d becomes b a d c here, and e f g h becomes h g f e below.
    // Joining halves then gives f e b a (ABEF) and h g d c (CDGH).
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[n][0])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[n][4])), 0x1B);
    abef[n] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[n] = _mm_blend_epi16(efgh, dcba, 0xF0);
  }
  for (; blocks > 0; --blocks, data += 64) {
    __m128i was_abef[N], was_cdgh[N];
    for (std::size_t n = 0; n < N; ++n) was_abef[n] = abef[n], was_cdgh[n] = cdgh[n];
    // The schedule's last four groups of four words.
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      // w is a ring of four groups. At i = 4, w[0] holds words 0-3, the oldest, and is overwritten
      // with words 16-19; the alignr picks words 9-12, the ones seven places back. The order msg1,
      // add, msg2 matters, because msg2 needs the finished sum and the newest group.
      if (i >= 4) {
        __m128i x = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(x, w[(i + 3) & 3]);
      }
      const __m128i msg = _mm_add_epi32(w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kLaneRounds[4 * i])));
      // Each rnds2 does two rounds and reads only the low two words of its message, so the upper
      // two are moved down for the second call.
      const __m128i high = _mm_shuffle_epi32(msg, 0x0E);
      // rnds2 returns the new ABEF, while the old ABEF serves as the new CDGH. The two variables
      // therefore swap roles here and swap back on the next line, which must come second.
      for (std::size_t n = 0; n < N; ++n) cdgh[n] = _mm_sha256rnds2_epu32(cdgh[n], abef[n], msg);
      for (std::size_t n = 0; n < N; ++n) abef[n] = _mm_sha256rnds2_epu32(abef[n], cdgh[n], high);
    }
    for (std::size_t n = 0; n < N; ++n) {
      abef[n] = _mm_add_epi32(abef[n], was_abef[n]);
      cdgh[n] = _mm_add_epi32(cdgh[n], was_cdgh[n]);
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    // Undoes the packing: f e b a becomes a b e f, and h g d c becomes g h c d, from which the
    // halves a b c d and e f g h are stored.
    const __m128i feba = _mm_shuffle_epi32(abef[n], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[n], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[n][0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[n][4]), _mm_alignr_epi8(dchg, feba, 8));
  }
}

// Read from the processor itself: leaf 1 gives SSSE3 and SSE4.1, leaf 7
// the SHA extensions (the compilers' own feature tests do not all know them).
bool has_sha_instructions() {
  // Worked out once, on first use. A missing CPUID leaf counts as no support, so the portable path
  // is taken.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
  }();
  return has;
}

}  // namespace

void sha256_lanes(std::span<Sha256State> states, const std::uint8_t* data, std::size_t blocks, LaneCode code) {
  // No states at all is accepted and does nothing; more than two is a caller's error.
  if (states.size() > 2) panic("SHA-256 lanes");
  if (code == LaneCode::best && has_sha_instructions()) {
    if (states.size() == 2) accelerated_lanes<2>(states.data(), data, blocks);
    else if (states.size() == 1) accelerated_lanes<1>(states.data(), data, blocks);
    return;
  }
  for (std::size_t b = 0; b < blocks; ++b)
    for (Sha256State& s : states) portable_lane(s, data + 64 * b);
}

}  // namespace plumwick::crypto
