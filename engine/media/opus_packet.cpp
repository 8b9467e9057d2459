/*
 * Multiplies the frame length by the frame count, both taken from the packet's first bytes; an
 * empty packet counts as 0.
 */
#include "engine/media/opus_packet.h"

namespace plumwick::media {

std::uint32_t opus_packet_samples(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return 0;
  const std::uint8_t toc = packet[0];
  // A first byte of 0xFD gives config 31 and code 1: two frames of 960, so 1920 samples.
  const unsigned config = toc >> 3;
  std::uint32_t frame;
  if (config < 12) {
    static constexpr std::uint32_t kSilk[4] = {480, 960, 1920, 2880};
    frame = kSilk[config & 3];
  } else if (config < 16) {
    frame = (config & 1) ? 960 : 480;
  } else {
    static constexpr std::uint32_t kCelt[4] = {120, 240, 480, 960};
    frame = kCelt[config & 3];
  }
  std::uint32_t frames;
  switch (toc & 3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default: frames = packet.size() > 1 ? (packet[1] & 0x3F) : 0; break;
  }
  return frame * frames;
}

}  // namespace plumwick::media
