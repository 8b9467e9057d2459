// The Opus audio of a WebM recording, read by a flat walk over its EBML
// elements (master elements are stepped into, never recursed): the track
// whose codec is "A_OPUS", its OpusHead (codec private data) and channel
// count, and the packets of its blocks with all three kinds of lacing.
// Until an Opus track is known, blocks of every track are taken. Data that
// is cut off ends the walk quietly with what was read so far.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

namespace plumwick::media {

struct WebmOpus {
  std::optional<std::vector<std::uint8_t>> opus_head;  // the codec private data, when given
  unsigned channels = 1;
  std::vector<std::vector<std::uint8_t>> packets;
};

// Errors: "tamaño desconocido en un elemento simple", "lacing vacío",
// "lacing corto", "lacing EBML", "no es un fichero WebM", "el WebM no tiene
// audio Opus".
Result<WebmOpus> read_webm_opus(std::span<const std::uint8_t> data);

}  // namespace plumwick::media
