// The attachment round trip's reference: what the bytes cost through
// OpenSSL alone, with no server, repository or protocol around them.
#pragma once

#include <filesystem>
#include <string>

namespace plumwick::bench::sync {

// Milliseconds for SHA-256 of `content`, AES-256-GCM sealing in 4 MiB
// chunks and writing the sealed chunks to a file in `dir`; then reading
// them back, opening them, SHA-256 of the plain bytes and writing those to a
// second file. Each file is flushed to the disk (fsync) once written, as
// both devices keep the attachment durably.
double crypto_roundtrip_ms(const std::string& content, const std::filesystem::path& dir);

}  // namespace plumwick::bench::sync
