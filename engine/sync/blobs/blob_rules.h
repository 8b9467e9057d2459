// What a blob record must look like before any of it becomes a request path
// or a file name. Attachment records arrive inside page documents written by
// other devices, so their blob ids and chunk counts are outside input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/crypto/blobs.h"

namespace plumwick::sync {

// A sealed chunk: 12-byte nonce, the sealed bytes, the 16-byte tag.
inline constexpr std::size_t kSealOverhead = 28;
inline constexpr std::size_t kMaxSealedChunk = crypto::blobs::kChunkBytes + kSealOverhead;
// The chunks of one blob under way at once, going up or coming down.
inline constexpr std::size_t kChunksInFlight = 4;

// 43 characters of URL-safe base64 (the id MAC of 32 bytes, no padding).
bool is_blob_id(std::string_view id);

// The chunk count of a recorded blob when it is one the recorded size can
// have: at least 1 and at most max(1, ceil(size / 4 MiB)). None for a
// negative size or any other count.
std::optional<std::uint64_t> checked_chunk_count(std::int64_t size, std::int64_t chunks);

// Owners, admins and editors upload blobs and report their references.
bool may_edit_blobs(std::string_view role);

// One informational line of the sync log.
void blob_log(std::string_view text);

}  // namespace plumwick::sync
