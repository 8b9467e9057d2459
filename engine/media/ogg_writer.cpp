/*
 * Appends complete Ogg pages to a growing buffer: header, lacing values, packet bodies, then the
 * checksum patched in.
 */
#include "engine/media/ogg_writer.h"

#include "engine/media/ogg_crc.h"

namespace plumwick::media {

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void OggWriter::write_page(std::span<const std::vector<std::uint8_t>> packets, std::uint64_t granule,
                           std::uint8_t header_type) {
  std::vector<std::uint8_t> lacing;
  std::size_t body = 0;
  for (const auto& p : packets) {
    std::size_t left = p.size();
    // A value below 255 ends a packet, so 600 bytes give 255, 255, 90, and exactly 255 bytes give
    // 255, 0.
    while (left > 254) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<std::uint8_t>(left));
    body += p.size();
  }
  // Earlier pages may already be in `out`, so the checksum and its patch are relative to this
  // point.
  const std::size_t start = out.size();
  out.reserve(start + 27 + lacing.size() + body);
  for (char c : {'O', 'g', 'g', 'S'}) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  out.push_back(header_type);
  put_le(out, granule, 8);
  put_le(out, serial, 4);
  put_le(out, sequence, 4);
  // The checksum is computed with its own field zero, then written at offset 4 + 1 + 1 + 8 + 4 + 4
  // = 22.
  put_le(out, 0, 4);
  out.push_back(static_cast<std::uint8_t>(lacing.size()));
  out.insert(out.end(), lacing.begin(), lacing.end());
  for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  const std::uint32_t crc = ogg_crc(std::span(out).subspan(start));
  for (int i = 0; i < 4; ++i) out[start + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  ++sequence;
}

}  // namespace plumwick::media
