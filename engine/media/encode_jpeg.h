// Baseline JPEG files from RGB rows, in memory: the standard quantisation
// tables scaled for the quality, every component at full resolution (4:4:4,
// no chroma subsampling).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace plumwick::media {

Result<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, int quality);

}  // namespace plumwick::media
