// SHA-256 compression of one run of 64-byte blocks under several states at
// once: the message schedule of each block is worked out once and every
// state's rounds run side by side, which on a processor with SHA
// instructions costs little more than one state alone (the rounds of one
// state wait on each other; those of two states do not). Used where two
// keyed hashes go over the same bytes. Elsewhere a portable compression
// runs the states one after the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plumwick::crypto {

using Sha256State = std::array<std::uint32_t, 8>;

inline constexpr Sha256State kSha256Initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

enum class LaneCode { best, portable };

// Runs `blocks` 64-byte blocks from `data` through each of the (one or two)
// states.
void sha256_lanes(std::span<Sha256State> states, const std::uint8_t* data, std::size_t blocks,
                  LaneCode code = LaneCode::best);

}  // namespace plumwick::crypto
