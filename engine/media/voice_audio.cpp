/*
 * Takes audio bytes with their claimed MIME type and gives back data, type and extension to keep,
 * with a duration where one can be told. Ogg input is kept as it is and its duration read from the
 * page headers; WebM is unpacked into Opus packets and written anew as Ogg pages; anything else
 * passes through with a label drawn from its type. Both Ogg paths share one rule for time: the
 * last granule less the pre-skip, at 48 kHz.
 */
#include "engine/media/voice_audio.h"

#include <chrono>

#include "engine/media/ogg_writer.h"
#include "engine/media/opus_packet.h"
#include "engine/media/webm_opus.h"

namespace plumwick::media {

namespace {

// Ogg Opus granules count at 48 kHz whatever rate the sound was recorded at.
constexpr std::uint64_t kOpusRate = 48'000;
// 312 samples are 6.5 ms. Used when the recording brings no usable OpusHead.
constexpr std::uint16_t kDefaultPreSkip = 312;
constexpr std::uint32_t kSerialMix = 0x5A3C91;
constexpr std::string_view kVendor = "Plumwick";

// Gives false when the text would run past the end, so callers need no length check of their own.
bool bytes_at(std::span<const std::uint8_t> b, std::size_t i, std::string_view s) {
  if (b.size() < i + s.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (b[i + k] != static_cast<std::uint8_t>(s[k])) return false;
  return true;
}

std::string normalised_mime(std::string_view mime) {
  // Without a semicolon find gives npos, and substr then keeps the whole string.
  std::string_view m = mime.substr(0, mime.find(';'));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!m.empty() && space(m.front())) m.remove_prefix(1);
  while (!m.empty() && space(m.back())) m.remove_suffix(1);
  std::string out(m);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void append_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_text(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A granule below the pre-skip gives 0 instead of wrapping round. Multiplying first keeps the
// milliseconds: 114888 * 1000 / 48000 = 2393.
std::uint64_t ms_after_pre_skip(std::uint64_t granule, std::uint64_t pre_skip) {
  return (granule > pre_skip ? granule - pre_skip : 0) * 1000 / kOpusRate;
}

}  // namespace

std::uint32_t new_ogg_serial() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Keeps the low 32 bits of the clock, so serials differ between calls but can repeat over time.
  return (ns < 0 ? 0u : static_cast<std::uint32_t>(ns)) ^ kSerialMix;
}

std::optional<std::uint64_t> ogg_duration_ms(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  std::uint64_t pre_skip = 0;
  // Looks for the first OpusHead anywhere in the data. If there is none, or it is cut before its
  // pre-skip field, nothing is subtracted.
  for (std::size_t i = 0; i + 8 <= b.size(); ++i) {
    if (!bytes_at(b, i, "OpusHead")) continue;
    if (i + 12 <= b.size()) pre_skip = b[i + 10] | (std::uint64_t{b[i + 11]} << 8);
    break;
  }
  if (b.size() <= 26) return std::nullopt;
  std::optional<std::uint64_t> granule;
  std::size_t p = 0;
  // p never passes the end here, because the loop breaks below when it does; otherwise the
  // unsigned difference would wrap.
  while (b.size() - p >= 27) {
    // Bytes that start no page are stepped over one at a time until the next page is found.
    if (!bytes_at(b, p, "OggS")) {
      ++p;
      continue;
    }
    const std::size_t segments = b[p + 26];
    // A segment table cut short gives no duration at all, even if earlier pages had a granule.
    if (p + 27 + segments > b.size()) return std::nullopt;
    std::size_t body = 0;
    for (std::size_t k = 0; k < segments; ++k) body += b[p + 27 + k];
    std::uint64_t g = 0;
    for (int k = 7; k >= 0; --k) g = (g << 8) | b[p + 6 + static_cast<std::size_t>(k)];
    // All ones means that no packet ends on this page, so the value of an earlier page stays.
    if (g != UINT64_MAX) granule = g;
    p += 27 + segments + body;
    if (p > b.size()) break;
  }
  if (!granule) return std::nullopt;
  return ms_after_pre_skip(*granule, pre_skip);
}

Result<OggOpus> webm_to_ogg(std::span<const std::uint8_t> webm, std::uint32_t serial) {
  WebmOpus audio = PW_TRY(read_webm_opus(webm));
  std::vector<std::uint8_t> head;
  // A supplied header is used unchanged if it starts with the magic; otherwise a 19-byte one is
  // built from the track's channel count.
  if (audio.opus_head && audio.opus_head->size() >= 8 && bytes_at(*audio.opus_head, 0, "OpusHead")) {
    head = std::move(*audio.opus_head);
  } else {
    append_text(head, "OpusHead");
    head.push_back(1);
    head.push_back(static_cast<std::uint8_t>(audio.channels));
    append_le(head, kDefaultPreSkip, 2);
    append_le(head, kOpusRate, 4);
    append_le(head, 0, 2);
    head.push_back(0);
  }
  // Read from the header that will be written, so the duration agrees with what a player skips. It
  // has to happen before head is moved away below.
  const std::uint64_t pre_skip = head.size() >= 12 ? head[10] | (std::uint64_t{head[11]} << 8) : kDefaultPreSkip;
  // Packets are not split over pages here, and a page's segment table holds at most 255 values, so
  // a larger packet is refused before anything is written.
  for (const auto& p : audio.packets)
    if (ogg_lacing_count(p.size()) > 255) return err("paquete Opus demasiado grande");

  OggWriter w;
  w.serial = serial;
  std::size_t bytes = head.size() + 64;
  for (const auto& p : audio.packets) bytes += p.size() + 2;
  w.out.reserve(bytes + (audio.packets.size() / 50 + 1) * 300);
  const std::vector<std::vector<std::uint8_t>> first{std::move(head)};
  // Each header packet gets a page of its own with granule 0; flag 2 opens the stream.
  w.write_page(first, 0, 2);
  std::vector<std::uint8_t> tags;
  append_text(tags, "OpusTags");
  append_le(tags, kVendor.size(), 4);
  append_text(tags, kVendor);
  append_le(tags, 0, 4);
  const std::vector<std::vector<std::uint8_t>> second{std::move(tags)};
  w.write_page(second, 0, 0);

  const std::span<const std::vector<std::uint8_t>> packets(audio.packets);
  std::size_t page_start = 0, lacing = 0;
  std::uint64_t page_samples = 0, granule = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::size_t need = ogg_lacing_count(packets[i].size());
    // A full page is written before the next packet is added, so granule still covers just the
    // packets on it. Packets of 960 samples reach 48000 after 50, and the 51st starts a new page.
    // The test i > page_start keeps an empty page from being written.
    if (i > page_start && (lacing + need > 255 || page_samples > 47'999)) {
      w.write_page(packets.subspan(page_start, i - page_start), granule, 0);
      page_start = i;
      lacing = 0;
      page_samples = 0;
    }
    lacing += need;
    const std::uint32_t samples = opus_packet_samples(packets[i]);
    page_samples += samples;
    granule += samples;
    // Only the page holding the last packet gets flag 4, the end of the stream.
    if (i + 1 == packets.size()) w.write_page(packets.subspan(page_start), granule, 4);
  }
  return OggOpus{std::move(w.out), ms_after_pre_skip(granule, pre_skip)};
}

Result<VoiceAudio> audio_sniff(std::vector<std::uint8_t> data, std::string_view mime) {
  VoiceAudio out;
  if (bytes_at(data, 0, "OggS")) {
    // The duration must be read before data is moved into the result.
    out.duration_ms = ogg_duration_ms(data);
    out.data = std::move(data);
    out.mime = "audio/ogg";
    out.ext = "ogg";
    return out;
  }
  const std::string m = normalised_mime(mime);
  // Either sign is enough. Data that is called webm but cannot be read as such ends in an error
  // for the caller instead of being stored under that type.
  if (bytes_at(data, 0, "\x1A\x45\xDF\xA3") || m.find("webm") != std::string::npos) {
    OggOpus ogg = PW_TRY(webm_to_ogg(data, new_ogg_serial()));
    out.data = std::move(ogg.data);
    out.duration_ms = ogg.duration_ms;
    out.mime = "audio/ogg";
    out.ext = "ogg";
    return out;
  }
  if (m.find("mp4") != std::string::npos || m.find("aac") != std::string::npos || m.find("m4a") != std::string::npos)
    out.ext = "m4a";
  else if (m.find("wav") != std::string::npos)
    out.ext = "wav";
  else
    out.ext = "bin";
  out.mime = m.empty() ? "application/octet-stream" : m;
  out.data = std::move(data);
  return out;
}

}  // namespace plumwick::media
