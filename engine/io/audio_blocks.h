// After an import has stored its attachments, "file" blocks whose attachment
// is a sound become "audio" blocks, captioned with the file name when they
// have no caption of their own.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/page/block_records.h"

namespace plumwick::io {

// "audio/…" or exactly "application/ogg".
bool is_audio_mime(std::string_view mime);

// Rewrites the trees in place. `audio_names` maps the id of each imported
// sound attachment to its file name.
void retype_audio_blocks(std::vector<BlockRecord>& blocks,
                         const std::unordered_map<std::string, std::string>& audio_names);

}  // namespace plumwick::io
