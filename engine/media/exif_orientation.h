// EXIF orientation: the tag 0x0112 of a TIFF structure's first directory
// (as JPEG's APP1 "Exif" segment, WebP's EXIF chunk and PNG's eXIf chunk
// carry it), and the turn or flip that makes a picture upright.
#pragma once

#include <cstdint>
#include <span>

#include "engine/media/picture.h"

namespace plumwick::media {

// 1 to 8; 1 when the data holds no usable orientation. A leading
// "Exif\0\0" is skipped.
int exif_orientation(std::span<const std::uint8_t> exif);

// The picture turned and flipped per `orientation` (1: unchanged).
Picture apply_orientation(Picture picture, int orientation);

}  // namespace plumwick::media
