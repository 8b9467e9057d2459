#include "engine/io/attachment_types.h"

#include <cstdlib>
#include <unordered_map>

#include "engine/io/audio_blocks.h"
#include "engine/io/text.h"

namespace plumwick::io::page_tree {

std::string mime_for_name(std::string_view name) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {"md", "text/markdown"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
  };
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto it = kTypes.find(to_lower(name.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

bool is_image_mime(std::string_view mime) { return mime.size() > 5 && mime.starts_with("image/"); }

namespace {

std::int64_t be16(const std::vector<std::uint8_t>& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }
std::int64_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t be32s(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(b[at]) << 24) |
                                   (static_cast<std::uint32_t>(b[at + 1]) << 16) |
                                   (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3]);
}

std::optional<std::pair<std::int64_t, std::int64_t>> probe(const std::vector<std::uint8_t>& b) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
    if (n < 24) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{be32s(b, 16), be32s(b, 20)};
  }
  if (n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return std::pair{le16(b, 6), le16(b, 8)};
  if (b[0] == 0xFF && b[1] == 0xD8) {
    if (n < 12) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 9 < n) {
      if (b[pos] != 0xFF) {
        ++pos;
        continue;
      }
      const std::uint8_t m = b[pos + 1];
      if (m == 0xFF) {
        ++pos;
      } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
        pos += 2;
      } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        return std::pair{be16(b, pos + 7), be16(b, pos + 5)};
      } else {
        pos += 2 + static_cast<std::size_t>(be16(b, pos + 2));
      }
    }
    return std::nullopt;
  }
  if (n > 29 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[8] == 'W' && b[9] == 'E' &&
      b[10] == 'B' && b[11] == 'P') {
    const std::string tag(b.begin() + 12, b.begin() + 16);
    if (tag == "VP8 ") return std::pair{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    if (tag == "VP8L") {
      const std::uint32_t v = le32(b, 21);
      return std::pair<std::int64_t, std::int64_t>{(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1};
    }
    if (tag == "VP8X") {
      const std::int64_t w = b[24] | (b[25] << 8) | (b[26] << 16);
      const std::int64_t h = b[27] | (b[28] << 8) | (b[29] << 16);
      return std::pair{w + 1, h + 1};
    }
    return std::nullopt;
  }
  if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    const auto w = static_cast<std::int32_t>(le32(b, 18));
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    return std::pair<std::int64_t, std::int64_t>{w, std::llabs(static_cast<std::int64_t>(h))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> image_size(const std::vector<std::uint8_t>& bytes) {
  auto size = probe(bytes);
  if (!size || size->first < 1 || size->second < 1) return std::nullopt;
  return size;
}

std::string default_attachment_name(std::size_t index, std::string_view mime) {
  static const std::unordered_map<std::string_view, std::string_view> kExt = {
      {"image/png", "png"}, {"image/gif", "gif"}, {"audio/wav", "wav"},       {"image/jpeg", "jpg"},
      {"audio/amr", "amr"}, {"audio/mpeg", "mp3"}, {"video/mp4", "mp4"}, {"application/pdf", "pdf"}};
  std::string ext;
  if (const auto it = kExt.find(mime); it != kExt.end()) {
    ext = it->second;
  } else if (const std::size_t slash = mime.find('/'); slash == std::string_view::npos) {
    ext = "bin";
  } else {
    std::string_view rest = mime.substr(slash + 1);
    rest = rest.substr(0, rest.find(';'));
    const Chars chars = utf8_to_chars(rest);
    ext = chars_to_utf8(chars.data(), chars.data() + std::min<std::size_t>(chars.size(), 8));
  }
  return "attachment-" + std::to_string(index + 1) + "." + ext;
}

std::vector<BlockRecord> mark_audio_attachments(std::vector<BlockRecord> blocks,
                                                const std::vector<AttachmentFile>& attachments) {
  std::unordered_map<std::string, std::string> audio;
  for (const AttachmentFile& a : attachments) {
    if (is_audio_mime(a.mime)) audio.emplace(a.id, a.name);
  }
  if (!audio.empty()) retype_audio_blocks(blocks, audio);
  return blocks;
}

}  // namespace plumwick::io::page_tree
