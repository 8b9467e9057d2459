// What an attachment is, read from its name and its first bytes: the MIME
// type of a file extension, an image's pixel size, and whether the system
// would run the file rather than show it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plumwick::desktop {

// By the last extension of the last path component ("/" and "\" separate),
// ASCII case ignored; "application/octet-stream" for anything unknown.
std::string mime_from_extension(std::string_view name);

// Width and height from a PNG, GIF, WebP or JPEG header; none otherwise.
std::optional<std::pair<std::int64_t, std::int64_t>> image_dimensions(std::span<const std::uint8_t> bytes);

// Programs, scripts, installers and launchers by extension or MIME type.
bool is_executable_attachment(std::string_view name, std::string_view mime);

}  // namespace plumwick::desktop
