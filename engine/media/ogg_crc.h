// The CRC-32 of Ogg pages: polynomial 0x04C11DB7, most significant bit
// first, initial value 0, no final XOR (not zlib's reflected CRC).
#pragma once

#include <cstdint>
#include <span>

namespace plumwick::media {

std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes);

}  // namespace plumwick::media
