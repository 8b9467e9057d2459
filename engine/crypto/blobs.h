// Attachment and avatar blobs: content-addressed ids and keys, and sealed
// 4 MiB chunks.
//
// A blob's key and id are HMAC-SHA256 of the whole content under the space's
// blob key key and blob id key, so the same content in the same space always
// gets the same id and key. The MAC pass reads the content once through a
// few 256 KiB buffers, while another thread runs the id MAC and the key MAC
// together over the same buffers; sealing then takes one chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"
#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto::blobs {

inline constexpr std::size_t kChunkBytes = 4'194'304;
inline constexpr std::size_t kMacBufferBytes = 262'144;
inline constexpr std::size_t kMacBuffers = 4;

// The space's two blob keys ("plumwick/v2/blob/key" and "plumwick/v2/blob/id").
struct BlobSpaceKeys {
  Key32 key_key;
  Key32 id_key;
};

// Fills the buffer from the start and returns how many bytes it wrote; 0
// means the end of the content.
using ContentReader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

struct BlobMacs {
  std::string id;  // URL-safe base64 of the id MAC, 43 characters
  Key32 key;       // the content key
};

// Reads the content once; a read error is returned as it is.
Result<BlobMacs> blob_macs(const BlobSpaceKeys& keys, const ContentReader& read);

// The same two MACs over content handed in piece by piece, in order;
// `finish` once all of it went through `update`.
class BlobMacsStream {
 public:
  explicit BlobMacsStream(const BlobSpaceKeys& keys);
  ~BlobMacsStream();
  BlobMacsStream(const BlobMacsStream&) = delete;
  BlobMacsStream& operator=(const BlobMacsStream&) = delete;
  void update(ByteView piece);
  BlobMacs finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// max(1, ceil(size / 4 MiB)).
std::uint64_t chunk_count(std::uint64_t content_size);

// AAD "plumwick/v2/blob|{id}|{number}|{count}", fresh nonce.
Bytes seal_blob(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                std::uint64_t count, ByteView bytes);
// The same into `out` (its content replaced, its memory reused), for a
// stream of chunks sealed one after another.
void seal_blob_into(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                    std::uint64_t count, ByteView bytes, Bytes& out);
// The same over one buffer laid out as the sealed chunk (room for the
// nonce, the chunk's bytes, room for the tag), encrypted where it lies.
void seal_blob_in_place(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                        std::uint64_t count, std::span<std::uint8_t> frame);
// "sealed data too short" below 28 bytes, else the errors of aead_open.
CryptoResult<SecretBytes> open_sealed_blob(const Key32& content_key, std::string_view blob_id,
                                           std::uint64_t chunk, std::uint64_t count,
                                           ByteView sealed);
// The same where the sealed chunk lies: its plaintext's part of `sealed`
// (zeroed when the chunk does not open).
CryptoResult<std::span<std::uint8_t>> open_sealed_blob_in_place(const Key32& content_key, std::string_view blob_id,
                                                                std::uint64_t chunk, std::uint64_t count,
                                                                std::span<std::uint8_t> sealed);
// The same into `out`, apart from the sealed chunk (which keeps its
// ciphertext); `out` is zeroed when the chunk does not open.
CryptoResult<void> open_sealed_blob_to(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                                       std::uint64_t count, ByteView sealed, std::span<std::uint8_t> out);

// Version-1 blobs of the previous generation, keyed from its vault key.
struct V1BlobKeys {
  Key32 chunk_key;
  Key32 id_key;
};
// "vault key" (Invalid) unless the vault key has 32 bytes.
CryptoResult<V1BlobKeys> derive_v1_blob_keys(ByteView vault_key);
// AAD "{id}|{number}|{count}" without label; "chunk too short" below 28 bytes.
CryptoResult<SecretBytes> open_blob_chunk(const Key32& chunk_key, std::string_view blob_id,
                                          std::uint64_t chunk, std::uint64_t count,
                                          ByteView sealed);

// The key text of a blob reference: "legacy" for version 1, else the
// standard base64 of the content key.
struct LegacyBlob {
  bool operator==(const LegacyBlob&) const = default;
};
using BlobKey = std::variant<LegacyBlob, Key32>;
std::string encode_blob_key(const Key32& content_key);
// "bad encoding" or "bad blob key" (not 32 bytes), kind Auth.
CryptoResult<BlobKey> decode_blob_key(std::string_view text);

}  // namespace plumwick::crypto::blobs
