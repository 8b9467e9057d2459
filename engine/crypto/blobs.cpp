/*
 * Derives a blob's id and content key from its bytes, then seals and opens its chunks. Both values
 * come from one pass of two MACs, either fed piece by piece through `BlobMacsStream` or read by
 * `blob_macs` with a helper thread. Since the id is part of what the seal authenticates, the MAC
 * pass must be complete before the first chunk can be sealed. Version-1 blobs can be opened here,
 * but not sealed.
 */
#include "engine/crypto/blobs.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/buffer_ring.h"
#include "engine/crypto/hmac_pair.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto::blobs {
namespace {

// Ties a chunk to its blob, its position and the total, so a chunk that was moved, or whose blob
// was cut short, does not open. For id "abc", chunk 0 of 3, the form without a label is "abc|0|3".
std::string chunk_aad(std::string_view label, std::string_view id, std::uint64_t chunk,
                      std::uint64_t count) {
  std::string n = std::to_string(chunk), c = std::to_string(count);
  if (label.empty()) return std::string(id) + "|" + n + "|" + c;
  return label_text(label, {id, n, c});
}

}  // namespace

struct BlobMacsStream::State {
  HmacSha256Pair id_and_key;
};

BlobMacsStream::BlobMacsStream(const BlobSpaceKeys& keys)
    : state_(new State{HmacSha256Pair(keys.id_key.bytes(), keys.key_key.bytes())}) {}
// Defined here because `unique_ptr` needs the complete `State` to delete it.
BlobMacsStream::~BlobMacsStream() = default;
void BlobMacsStream::update(ByteView piece) { state_->id_and_key.update(piece); }

BlobMacs BlobMacsStream::finish() {
  // The order follows the constructor, which passes the id key first; swapping one side alone
  // would publish the content key as the id.
  auto [id, key] = state_->id_and_key.finish();
  BlobMacs out{b64_url(id), Key32(key)};
  // The key now lives in `out`, so the plain copy is wiped.
  secure_zero(key.data(), key.size());
  return out;
}

Result<BlobMacs> blob_macs(const BlobSpaceKeys& keys, const ContentReader& read) {
  BlobMacsStream macs(keys);
  // This thread reads; another runs both MACs.
  BufferRing ring(kMacBuffers, kMacBufferBytes, 1);
  // Written by the MAC thread and read only after the join, so it needs no lock.
  std::exception_ptr failure;
  std::thread macs_thread([&] {
    try {
      while (auto piece = ring.next_full(0)) {
        macs.update(*piece);
        ring.release(0);
      }
    } catch (...) {
      failure = std::current_exception();
      // Ends the reading loop too, which would otherwise wait for buffers that nobody releases.
      ring.stop();
    }
  });
  // Has to run on every way out once the thread exists: destroying a joinable `std::thread`
  // terminates the process. The join also makes sure that all pieces are in before
  // `macs.finish()`.
  const auto finish = [&] {
    ring.close();
    macs_thread.join();
  };
  Result<void> outcome;
  try {
    while (auto buffer = ring.next_free()) {
      // A reader may hand back less than asked: the buffer is filled as far
      // as the content goes, so the pieces stay large.
      std::size_t got = 0;
      while (got < buffer->size()) {
        auto n = read(buffer->subspan(got));
        if (!n) {
          outcome = std::unexpected(std::move(n).error());
          break;
        }
        if (*n == 0) break;
        // Capped, so a reader that reports more than it was offered cannot push `got` past the
        // buffer.
        got += std::min(*n, buffer->size() - got);
      }
      // The break above leaves only the inner loop; this one ends the reading, and a buffer cut
      // off by an error is not published.
      if (!outcome || got == 0) break;
      ring.publish(got);
      // A buffer that is not full means the content has ended. 600,000 bytes give two full buffers
      // and one of 75,712, which ends the loop without another read.
      if (got < buffer->size()) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (failure) std::rethrow_exception(failure);
  PW_TRY(outcome);
  return macs.finish();
}

std::uint64_t chunk_count(std::uint64_t size) {
  // Empty content still has one chunk. 4,194,304 bytes give 1 and one byte more gives 2.
  return size == 0 ? 1 : (size + kChunkBytes - 1) / kChunkBytes;
}

Bytes seal_blob(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                std::uint64_t count, ByteView bytes) {
  Bytes out;
  seal_blob_into(content_key, blob_id, chunk, count, bytes, out);
  return out;
}

void seal_blob_into(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                    std::uint64_t count, ByteView bytes, Bytes& out) {
  // The AAD string is a temporary that lives until the end of this statement, long enough for the
  // view passed to the call.
  seal_random_nonce_into(content_key.bytes(), as_bytes(chunk_aad("plumwick/v2/blob", blob_id, chunk, count)),
                         bytes, out);
}

void seal_blob_in_place(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                        std::uint64_t count, std::span<std::uint8_t> frame) {
  seal_random_nonce_in_place(content_key.bytes(), as_bytes(chunk_aad("plumwick/v2/blob", blob_id, chunk, count)),
                             frame);
}

CryptoResult<std::span<std::uint8_t>> open_sealed_blob_in_place(const Key32& content_key, std::string_view blob_id,
                                                                std::uint64_t chunk, std::uint64_t count,
                                                                std::span<std::uint8_t> sealed) {
  return open_sealed_in_place(content_key.bytes(), sealed,
                              as_bytes(chunk_aad("plumwick/v2/blob", blob_id, chunk, count)));
}

CryptoResult<void> open_sealed_blob_to(const Key32& content_key, std::string_view blob_id, std::uint64_t chunk,
                                       std::uint64_t count, ByteView sealed, std::span<std::uint8_t> out) {
  return open_sealed_to(content_key.bytes(), sealed, as_bytes(chunk_aad("plumwick/v2/blob", blob_id, chunk, count)),
                        out);
}

CryptoResult<SecretBytes> open_sealed_blob(const Key32& content_key, std::string_view blob_id,
                                           std::uint64_t chunk, std::uint64_t count,
                                           ByteView sealed) {
  return open_sealed(content_key.bytes(), sealed,
                     as_bytes(chunk_aad("plumwick/v2/blob", blob_id, chunk, count)));
}

CryptoResult<V1BlobKeys> derive_v1_blob_keys(ByteView vault_key) {
  if (vault_key.size() != 32) return invalid_err("vault key");
  return V1BlobKeys{hkdf_key(vault_key, "plumwick/v1/blobs"),
                    hkdf_key(vault_key, "plumwick/v1/blob-id")};
}

CryptoResult<SecretBytes> open_blob_chunk(const Key32& chunk_key, std::string_view blob_id,
                                          std::uint64_t chunk, std::uint64_t count,
                                          ByteView sealed) {
  // The empty label selects the version-1 form of the AAD.
  return open_sealed(chunk_key.bytes(), sealed, as_bytes(chunk_aad({}, blob_id, chunk, count)),
                     "chunk too short");
}

std::string encode_blob_key(const Key32& content_key) { return b64_std(content_key.bytes()); }

CryptoResult<BlobKey> decode_blob_key(std::string_view text) {
  if (text == "legacy") return BlobKey(LegacyBlob{});
  Bytes key = PW_TRY(decode_b64_std(text));
  // With a wrong length `LegacyBlob` is only a placeholder, since the check below returns an error
  // before `out` is used. The decoded bytes are wiped on both paths.
  BlobKey out = key.size() == 32 ? BlobKey(Key32(key)) : BlobKey(LegacyBlob{});
  bool ok = key.size() == 32;
  secure_zero(key.data(), key.size());
  if (!ok) return auth_err("bad blob key");
  return out;
}

}  // namespace plumwick::crypto::blobs
