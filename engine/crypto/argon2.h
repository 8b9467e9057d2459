// Argon2id (version 1.3) key stretching, from the reference implementation.
//
// A stretch takes tens of megabytes to a gigabyte of memory and up to
// seconds: callers on the asynchronous runtime hand it to the blocking pool
// (see blocking.h).
#pragma once

#include <cstdint>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

struct Argon2Params {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
};

// A 32-byte Argon2id output. The library's error text comes back as an
// Invalid error ("Salt is too short").
CryptoResult<Key32> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                             ByteView secret = {}, ByteView associated_data = {});

}  // namespace plumwick::crypto
