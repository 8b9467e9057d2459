/*
 * Judges an attachment by its name, its recorded MIME type and its first bytes, without opening a
 * file or keeping state. Both name checks share `extension`, which works on the last path
 * component, and compare in ASCII lower case against fixed tables. The image reader recognises a
 * format by its signature, then reads the size at that format's fixed offsets, or walks the
 * segments for JPEG. Input that is unknown or too short gives the default type or no size.
 */
#include "desktop/cmd_files/attachment_types.h"

#include <algorithm>
#include <array>

#include "crdt/units/text_units.h"

namespace plumwick::desktop {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keys must be lower case and without the dot: the lookup lowers only the name's extension, so a
// key such as "PNG" would never match.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"md", "text/markdown"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"avif", "image/avif"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"webm", "audio/webm"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

constexpr std::string_view kDefault = "application/octet-stream";

// The extension after the last "." of the last component; none when there
// is no dot, only a leading one, or nothing after it.
std::optional<std::string_view> extension(std::string_view name) {
  // Cutting the folders off first keeps their dots out of it: "photos.old/readme" has no
  // extension, while "a.tar.gz" has "gz". The result is a view into `name`, which must stay alive
  // while it is used.
  const auto sep = name.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (last.empty() || last == "..") return std::nullopt;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || !utf::is_valid(ext)) return std::nullopt;
  return ext;
}

// These readers do not check bounds; the caller must know that the bytes exist. Each byte is
// widened before its shift, since a plain byte of 128 or more shifted by 24 would overflow a
// signed int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le24(b, at) | (std::uint32_t{b[at + 3]} << 24); }

// False when the text would run past the end, so short input is no error. Bytes are compared as
// unsigned because `char` may be signed, and 0x89 would then never equal its byte.
bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
  if (b.size() < at + s.size()) return false;
  return std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

}  // namespace

std::string mime_from_extension(std::string_view name) {
  const auto ext = extension(name);
  if (!ext) return std::string(kDefault);
  const std::string key = ascii_lower(*ext);
  for (const auto& [e, type] : kTypes)
    if (e == key) return std::string(type);
  return std::string(kDefault);
}

std::optional<std::pair<std::int64_t, std::int64_t>> image_dimensions(std::span<const std::uint8_t> b) {
  using Dim = std::pair<std::int64_t, std::int64_t>;
  // The 8-byte signature is followed by the first chunk's length and name, 4 bytes each, so the
  // width starts at 16 and the height at 20, both big-endian.
  if (b.size() >= 25 && starts(b, 0, "\x89PNG\r\n\x1A\n")) return Dim{be32(b, 16), be32(b, 20)};
  if (b.size() >= 11 && (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a"))) return Dim{le16(b, 6), le16(b, 8)};
  if (b.size() >= 31 && starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) {
    if (!starts(b, 12, "VP8")) return std::nullopt;
    // The fourth letter of the chunk name tells the three WebP layouts apart; the chunk's data
    // starts at byte 20.
    switch (b[15]) {
      // The extended header stores each side minus one in 24 bits. The last byte read is 29,
      // within the 31 required above.
      case 'X': return Dim{1 + le24(b, 24), 1 + le24(b, 27)};
      case 'L': {
        // After one signature byte, two 14-bit fields hold width and height, each minus one. For
        // 200 x 100 the value is 199 + 99 * 16384 = 1622215: the low 14 bits give 199 and the next
        // 14 give 99.
        const std::uint32_t v = le32(b, 21);
        return Dim{(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1};
      }
      // Only the low 14 bits are the size; the top two hold a scaling hint and must be masked off.
      case ' ': return Dim{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
      default: return std::nullopt;
    }
  }
  if (b.size() >= 12 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t p = 2;
    // Walks segment by segment from just after the start marker. The bound keeps the furthest
    // read, at p + 8, inside the data; a header cut off before its frame segment gives no size.
    while (p + 9 < b.size()) {
      if (b[p] != 0xFF) {
        ++p;
        continue;
      }
      const std::uint8_t marker = b[p + 1];
      const std::size_t length = be16(b, p + 2);
      // C0 to CF start a frame and carry its size, except C4, C8 and CC, which have other uses.
      // Height is stored before width, hence the swapped offsets.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return Dim{be16(b, p + 7), be16(b, p + 5)};
      // The length counts its own two bytes but not the marker's two: a segment at 2 with length
      // 16 is followed by one at 20. Even a length of 0 moves on by 2, so the loop ends.
      p += 2 + length;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Either test is enough on its own: "run.sh" recorded as "text/plain" still counts, and so does a
// harmless name with the type "application/x-sh; charset=utf-8", whose parameter is cut off. Only
// the last extension matters, so "photo.png.exe" is a program.
bool is_executable_attachment(std::string_view name, std::string_view mime) {
  static constexpr std::string_view kExtensions[] = {
      "exe", "com", "bat", "cmd", "msi", "msp", "scr", "pif", "cpl", "hta", "jar", "js", "jse", "vbs",
      "vbe", "wsf", "wsh", "ps1", "psm1", "lnk", "reg", "inf", "sh", "bash", "zsh", "csh", "ksh", "command",
      "run", "bin", "app", "appimage", "deb", "rpm", "pkg", "dmg", "desktop", "py", "pyw", "pl", "rb", "apk",
      "gadget", "msc", "application", "url", "elf", "so", "out", "x86_64", "flatpakref", "snap", "jnlp"};
  static constexpr std::string_view kTypes[] = {
      "application/x-msdownload", "application/x-msdos-program", "application/x-dosexec",
      "application/x-executable", "application/x-sharedlib", "application/x-elf", "application/x-mach-binary",
      "application/x-sh", "application/x-shellscript", "text/x-shellscript", "application/x-msi",
      "application/java-archive", "application/x-java-jnlp-file", "application/x-desktop",
      "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.appimage",
      "application/x-ms-shortcut", "application/x-bat", "text/x-python", "application/x-perl",
      "application/x-ruby"};
  std::string m = ascii_lower(mime.substr(0, mime.find(';')));
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.pop_back();
  for (std::string_view t : kTypes)
    if (m == t) return true;
  // Trailing dots and spaces are dropped by some systems when a file is
  // opened: "run.sh. " is still a script.
  std::string base = ascii_lower(name);
  while (!base.empty() && (base.back() == '.' || base.back() == ' ' || base.back() == '\t')) base.pop_back();
  // The view points into `base`, which therefore has to stay unchanged until the loop below is
  // done.
  const auto ext = extension(base);
  if (!ext) return false;
  for (std::string_view e : kExtensions)
    if (*ext == e) return true;
  return false;
}

}  // namespace plumwick::desktop
