// Ogg pages written one at a time into memory. A packet never continues onto
// the next page, so a page holds whole packets only (at most 255 lacing
// values between them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plumwick::media {

struct OggWriter {
  std::vector<std::uint8_t> out;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;  // the next page's number

  // Header types: 2 begins the stream, 4 ends it.
  void write_page(std::span<const std::vector<std::uint8_t>> packets, std::uint64_t granule, std::uint8_t header_type);
};

// Lacing values a packet of `size` bytes takes on a page.
inline std::size_t ogg_lacing_count(std::size_t size) { return size / 255 + 1; }

}  // namespace plumwick::media
