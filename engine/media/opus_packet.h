// The number of 48 kHz samples an Opus packet holds, read from its TOC byte
// (and, for code 3, the frame count byte) without decoding anything.
#pragma once

#include <cstdint>
#include <span>

namespace plumwick::media {

std::uint32_t opus_packet_samples(std::span<const std::uint8_t> packet);

}  // namespace plumwick::media
