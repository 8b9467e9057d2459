// The attachment round trip's reference: what the bytes cost through
// OpenSSL alone, with no server, repository or protocol around them.
#pragma once

#include <filesystem>
#include <string>

namespace plumwick::bench::sync {

// Milliseconds for the bytes' way through OpenSSL alone, writing what each
// side of the round trip writes: SHA-256 of `content` and the plain bytes
// written to a file in `dir` (the first device's copy); AES-256-GCM sealing
// in 4 MiB chunks, each sealed chunk written to a file of its own (the
// server's copy, which the test server writes without flushing); then each
// chunk file read back and opened, SHA-256 of the plain bytes and those
// written to another file (the second device's copy). The two devices'
// files are kept durably as the devices keep theirs: flushed to the disk
// behind the writes, every few MiB, and once more when complete (a single
// flush of the whole file at the end would make the reference mostly a
// measure of the disk's flush latency). The median of three runs: the
// flushes' time varies with what else the disk is doing.
// Each run starts as the round trip it is set beside does: with no write
// of an earlier step still waiting in the page cache (`settle_disk`).
double crypto_roundtrip_ms(const std::string& content, const std::filesystem::path& dir);

// Writes every dirty page of the file system holding `dir` to the disk and
// waits for it, so that a timed step that follows does not pay for the
// writeback of what an earlier one left (a round of the figure leaves the
// server's chunk files; setting it up, the attachment's source file).
void settle_disk(const std::filesystem::path& dir);

}  // namespace plumwick::bench::sync
