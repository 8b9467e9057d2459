// The preview the crop dialog shows: the whole upright picture, fitted into
// 1280 × 1280 with the triangle filter when larger, as a JPEG (quality 88,
// no chroma subsampling) in a data URL. Alpha is dropped, not blended.
#pragma once

#include <cstdint>
#include <string>

#include "engine/media/picture.h"

namespace plumwick::avatar {

struct AvatarPreview {
  std::string url;  // "data:image/jpeg;base64,..."
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kPreviewSide = 1'280;

Result<AvatarPreview> preview_of_picture(const media::Picture& picture);
// load_picture's failures, then the preview.
Result<AvatarPreview> picture_preview(const std::string& path);

}  // namespace plumwick::avatar
