// How a recorded voice note is stored: an Ogg recording as it is, with its
// playing time; any other recording as it came, under the recorder's type
// and an extension that fits it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop {

struct VoiceAudio {
  std::vector<std::uint8_t> data;
  std::string mime;
  std::string ext;  // without the dot
  std::optional<std::uint64_t> duration_ms;
};

Result<VoiceAudio> audio_sniff(std::vector<std::uint8_t> data, std::string_view mime);

// The last granule of an Ogg stream, less the Opus pre-skip, in milliseconds
// at 48 kHz; none when no page carries one.
std::optional<std::uint64_t> ogg_duration_ms(std::span<const std::uint8_t> bytes);

}  // namespace plumwick::desktop
