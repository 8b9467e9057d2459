// Raw deflate (RFC 1951, no zlib or gzip wrapper) and an inflate that stops
// as soon as the output passes a cap.
#pragma once

#include <cstddef>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

// Caps the callers use.
inline constexpr std::size_t kStateInflateCap = 268'435'456;   // stored states, snapshots
inline constexpr std::size_t kChangeInflateCap = 33'554'432;   // one change

// Compression level 6 unless another (1 to 9) is asked for. A failure is a
// programming error ("deflate"). With a `dictionary` (of which the last 32 KiB
// count), the output refers back into it and inflates only with the same one.
// The same input, level and dictionary always give the same bytes, made by
// libdeflate without a dictionary and by zlib with one: they may differ from
// another deflater's bytes for the same input, which any inflater reads.
Bytes deflate(ByteView data, int level = 6, ByteView dictionary = {});

// Output of more than `cap` bytes fails with "inflated object too large";
// a corrupt or truncated stream (including zlib-wrapped input, or one made
// against another dictionary) with "bad compressed data". Bytes after the end
// of the stream are ignored.
CryptoResult<Bytes> inflate_limited(ByteView data, std::size_t cap, ByteView dictionary = {});

}  // namespace plumwick::crypto
