/*
 * Computes the checksum a byte at a time from a table built at compile time.
 */
#include "engine/media/ogg_crc.h"

#include <array>

namespace plumwick::media {

namespace {

constexpr std::array<std::uint32_t, 256> ogg_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    // Runs one byte through eight single-bit steps; t[1], for instance, ends as the polynomial
    // itself.
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}

constexpr auto kOggCrcTable = ogg_crc_table();

}  // namespace

std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

}  // namespace plumwick::media
