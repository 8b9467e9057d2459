// WebM recordings written by hand for tests and benchmarks: EBML elements
// with sized or unknown-size payloads, and a one-track Opus recording of
// 20 ms packets as a browser's recorder writes it (Segment and Cluster of
// unknown size).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plumwick::media::testing {

using WebmBytes = std::vector<std::uint8_t>;

inline WebmBytes webm_id(std::uint32_t id) {
  WebmBytes out;
  bool started = false;
  for (int s = 24; s >= 0; s -= 8) {
    const auto b = static_cast<std::uint8_t>(id >> s);
    if (b || started || s == 0) {
      out.push_back(b);
      started = true;
    }
  }
  return out;
}

// An EBML size in 8 bytes (any value), or the 1-byte unknown size.
inline WebmBytes webm_size(std::optional<std::uint64_t> size) {
  if (!size) return {0xFF};
  WebmBytes out{0x01};
  for (int s = 48; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(*size >> s));
  return out;
}

inline WebmBytes webm_element(std::uint32_t id, const WebmBytes& payload, bool unknown_size = false) {
  WebmBytes out = webm_id(id);
  const WebmBytes size = webm_size(unknown_size ? std::nullopt : std::optional<std::uint64_t>(payload.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline WebmBytes webm_text(std::string_view s) { return WebmBytes(s.begin(), s.end()); }

inline WebmBytes operator+(WebmBytes a, const WebmBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline WebmBytes webm_opus_head(std::uint8_t channels, std::uint16_t pre_skip) {
  WebmBytes h = webm_text("OpusHead");
  h.push_back(1);
  h.push_back(channels);
  h.push_back(static_cast<std::uint8_t>(pre_skip));
  h.push_back(static_cast<std::uint8_t>(pre_skip >> 8));
  for (std::uint8_t b : {0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00}) h.push_back(b);
  return h;
}

// A SimpleBlock of track 1 (no lacing unless `flags` says so).
inline WebmBytes webm_simple_block(const WebmBytes& frame_data, std::uint8_t flags = 0x80, bool unknown_size = false) {
  WebmBytes p{0x81, 0x00, 0x00, flags};
  p.insert(p.end(), frame_data.begin(), frame_data.end());
  return webm_element(0xA3, p, unknown_size);
}

// One 20 ms Opus packet (CELT fullband, one frame) of `size` bytes.
inline WebmBytes opus_20ms_packet(std::size_t size, std::uint8_t fill) {
  WebmBytes p(size, fill);
  p[0] = 0xF8;
  return p;
}

// The EBML header, then a Segment and Cluster of unknown size holding one
// Opus track (CodecPrivate when `head` is given) and `packets` blocks.
inline WebmBytes webm_recording(std::size_t packets, std::size_t packet_size, std::optional<WebmBytes> head,
                                std::optional<std::uint8_t> channels = std::nullopt) {
  const WebmBytes ebml = webm_element(0x1A45DFA3, webm_element(0x4282, webm_text("webm")));
  WebmBytes entry = webm_element(0xD7, {1}) + webm_element(0x86, webm_text("A_OPUS"));
  if (head) entry = entry + webm_element(0x63A2, *head);
  if (channels) entry = entry + webm_element(0xE1, webm_element(0x9F, {*channels}));
  WebmBytes cluster = webm_element(0xE7, {0});
  for (std::size_t i = 0; i < packets; ++i) {
    const WebmBytes block = webm_simple_block(opus_20ms_packet(packet_size, static_cast<std::uint8_t>(i)));
    cluster.insert(cluster.end(), block.begin(), block.end());
  }
  const WebmBytes segment = webm_element(0x1549A966, webm_element(0x2AD7B1, {0x0F, 0x42, 0x40})) +
                            webm_element(0x1654AE6B, webm_element(0xAE, entry)) +
                            webm_element(0x1F43B675, cluster, true);
  return ebml + webm_element(0x18538067, segment, true);
}

}  // namespace plumwick::media::testing
