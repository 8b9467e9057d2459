// How a recorded voice note is stored. An Ogg recording stays as it is, with
// its playing time. A WebM recording (by its EBML magic or a MIME type
// naming webm) has its Opus packets rewritten as an Ogg Opus file, so every
// voice note plays back as Ogg with a known duration. Anything else is kept
// as it came, under an extension guessed from the MIME type. Nothing is
// decoded: only container structures and Opus packet headers are read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::media {

struct VoiceAudio {
  std::vector<std::uint8_t> data;
  std::string mime;
  std::string ext;  // without the dot: "ogg", "m4a", "wav" or "bin"
  std::optional<std::uint64_t> duration_ms;
};

// Fails with the messages of `read_webm_opus` for a WebM recording that
// cannot be converted.
Result<VoiceAudio> audio_sniff(std::vector<std::uint8_t> data, std::string_view mime);

// The last granule of an Ogg stream, less the Opus pre-skip, in milliseconds
// at 48 kHz; none when no page carries one.
std::optional<std::uint64_t> ogg_duration_ms(std::span<const std::uint8_t> bytes);

// The Ogg Opus file of a WebM recording's Opus audio, and its duration.
struct OggOpus {
  std::vector<std::uint8_t> data;
  std::uint64_t duration_ms = 0;
};
Result<OggOpus> webm_to_ogg(std::span<const std::uint8_t> webm, std::uint32_t serial);

// The serial number of a new Ogg stream, from the clock.
std::uint32_t new_ogg_serial();

}  // namespace plumwick::media
