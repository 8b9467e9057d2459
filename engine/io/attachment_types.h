// Attachments of imported pages: a file with its new id, name, MIME type and
// bytes; the MIME type by file extension, the pixel size read from an image
// header, the fallback name of unnamed files, and the retyping of "file"
// blocks that show a sound into "audio" blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/page/block_records.h"

namespace plumwick::io::page_tree {

struct AttachmentFile {
  std::optional<std::pair<std::int64_t, std::int64_t>> pixel_size;
  std::string id;
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

std::string mime_for_name(std::string_view name);
// Width and height (both at least 1) of a PNG, GIF, JPEG, WebP or BMP image.
std::optional<std::pair<std::int64_t, std::int64_t>> image_size(const std::vector<std::uint8_t>& bytes);
// "attachment-{i + 1}.{extension by MIME type}".
std::string default_attachment_name(std::size_t index, std::string_view mime);
// Longer than "image/" and starting with it.
bool is_image_mime(std::string_view mime);
std::vector<BlockRecord> mark_audio_attachments(std::vector<BlockRecord> blocks,
                                                const std::vector<AttachmentFile>& attachments);

}  // namespace plumwick::io::page_tree
