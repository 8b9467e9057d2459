/*
 * Labels a recording by its leading bytes first and by the recorder's type second. audio_sniff
 * takes the Ogg branch on the bytes alone and gets the playing time from ogg_duration_ms, which
 * walks the pages; other recordings are told apart by the normalised type, or by their first bytes
 * for WebM, and carry no playing time. Byte matches go through at, which checks the length, so
 * empty or short input fails to match.
 */
#include "desktop/cmd_files/voice_audio.h"

#include <algorithm>

namespace plumwick::desktop {

namespace {

bool at(std::span<const std::uint8_t> b, std::size_t i, std::string_view s) {
  if (b.size() < i + s.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (b[i + k] != static_cast<std::uint8_t>(s[k])) return false;
  return true;
}

// Parameters and outer blanks go and ASCII capitals are lowered: " Audio/MP4; codecs=mp4a" gives
// "audio/mp4".
std::string normalised(std::string_view mime) {
  std::string_view m = mime.substr(0, mime.find(';'));
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  std::string out(m);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::uint64_t> ogg_duration_ms(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  std::uint64_t pre_skip = 0;
  for (std::size_t i = 0; i + 8 <= b.size(); ++i) {
    if (!at(b, i, "OpusHead")) continue;
    if (i + 12 <= b.size()) pre_skip = b[i + 10] | (std::uint64_t{b[i + 11]} << 8);
    break;
  }
  if (b.size() <= 26) return std::nullopt;
  std::optional<std::uint64_t> granule;
  std::size_t p = 0;
  // p must not pass the end here, or the unsigned subtraction would wrap; the break below sees to
  // that when a page claims more bytes than are left.
  while (b.size() - p >= 27) {
    if (!at(b, p, "OggS")) {
      ++p;
      continue;
    }
    const std::size_t segments = b[p + 26];
    if (p + 27 + segments > b.size()) return std::nullopt;
    // The body length is the sum of the segment table: two segments of 255 and 10 make 265 bytes,
    // so the next page starts 27 + 2 + 265 = 294 bytes on.
    std::size_t body = 0;
    for (std::size_t k = 0; k < segments; ++k) body += b[p + 27 + k];
    std::uint64_t g = 0;
    for (int k = 7; k >= 0; --k) g = (g << 8) | b[p + 6 + static_cast<std::size_t>(k)];
    // All ones means that no packet ends on this page, so the earlier granule stands.
    if (g != UINT64_MAX) granule = g;
    p += 27 + segments + body;
    if (p > b.size()) break;
  }
  if (!granule) return std::nullopt;
  // A last granule of 48312 with a pre-skip of 312 gives 48000 samples, so 1000 ms; a granule
  // below the pre-skip gives 0.
  return (*granule > pre_skip ? *granule - pre_skip : 0) * 1000 / 48000;
}

Result<VoiceAudio> audio_sniff(std::vector<std::uint8_t> data, std::string_view mime) {
  VoiceAudio out;
  if (at(data, 0, "OggS")) {
    // The duration is read before the bytes are moved out of data.
    out.duration_ms = ogg_duration_ms(data);
    out.data = std::move(data);
    out.mime = "audio/ogg";
    out.ext = "ogg";
    return out;
  }
  const std::string m = normalised(mime);
  if (m.find("webm") != std::string::npos || at(data, 0, "\x1A\x45\xDF\xA3")) {
    // Kept as the recorder wrote it: the web view plays WebM as it is.
    out.ext = "webm";
    out.mime = "audio/webm";
  } else if (m.find("mp4") != std::string::npos || m.find("aac") != std::string::npos ||
             m.find("m4a") != std::string::npos) {
    out.ext = "m4a";
  } else if (m.find("wav") != std::string::npos) {
    out.ext = "wav";
  } else {
    out.ext = "bin";
  }
  if (out.mime.empty()) out.mime = m.empty() ? "application/octet-stream" : m;
  out.data = std::move(data);
  return out;
}

}  // namespace plumwick::desktop
