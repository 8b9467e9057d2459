#include "engine/crypto/blobs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto::blobs {
namespace blobs_test {

using test::bytes_of;

BlobSpaceKeys space_keys(std::uint8_t seed) {
  return {Key32(Bytes(32, seed)), Key32(Bytes(32, static_cast<std::uint8_t>(seed + 1)))};
}

// A reader over bytes in memory that hands out at most `step` bytes a call.
ContentReader reader_of(const Bytes& content, std::size_t step = SIZE_MAX) {
  auto pos = std::make_shared<std::size_t>(0);
  return [&content, pos, step](std::span<std::uint8_t> out) -> Result<std::size_t> {
    std::size_t n = std::min({out.size(), content.size() - *pos, step});
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(*pos), n, out.begin());
    *pos += n;
    return n;
  };
}

TEST(BlobMacs, ContentAddressed) {
  Bytes content(200000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
  BlobSpaceKeys keys = space_keys(1);
  auto a = blob_macs(keys, reader_of(content));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id.size(), 43u);
  EXPECT_EQ(a->id, b64_url(hmac_sha256(keys.id_key.bytes(), content)));
  EXPECT_EQ(a->key, Key32(hmac_sha256(keys.key_key.bytes(), content)));

  // Short reads give the same result.
  auto b = blob_macs(keys, reader_of(content, 777));
  EXPECT_EQ(b->id, a->id);
  EXPECT_EQ(b->key, a->key);

  Bytes changed = content;
  changed[100] ^= 1;
  EXPECT_NE(blob_macs(keys, reader_of(changed))->id, a->id);
  EXPECT_NE(blob_macs(space_keys(9), reader_of(content))->id, a->id);
}

// The two MACs run on two threads over a ring of buffers: contents that end
// on, before and after a buffer's edge, and many times the ring, give the
// MACs of the whole content, whatever the reader's steps.
TEST(BlobMacs, SameAsTheWholeContentAcrossTheRing) {
  const BlobSpaceKeys keys = space_keys(5);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMacBufferBytes - 1, kMacBufferBytes,
                                 kMacBufferBytes + 1, kMacBufferBytes * kMacBuffers * 3 + 12345}) {
    Bytes content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    for (const std::size_t step : {SIZE_MAX, std::size_t{4093}}) {
      auto m = blob_macs(keys, reader_of(content, step));
      ASSERT_TRUE(m) << size;
      EXPECT_EQ(m->id, b64_url(hmac_sha256(keys.id_key.bytes(), content))) << size << " " << step;
      EXPECT_EQ(m->key, Key32(hmac_sha256(keys.key_key.bytes(), content))) << size << " " << step;
    }
  }
}

TEST(BlobMacs, ReaderErrorPassesThrough) {
  ContentReader failing = [](std::span<std::uint8_t>) -> Result<std::size_t> {
    return err("no se puede leer el archivo");
  };
  auto r = blob_macs(space_keys(1), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no se puede leer el archivo");

  // Also once several pieces are on their way to the other thread.
  std::size_t calls = 0;
  ContentReader late = [&calls](std::span<std::uint8_t> out) -> Result<std::size_t> {
    if (++calls > 2 * kMacBuffers) return err("disco desconectado");
    std::fill(out.begin(), out.end(), std::uint8_t{7});
    return out.size();
  };
  auto l = blob_macs(space_keys(1), late);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message, "disco desconectado");
}

TEST(BlobChunks, CountsSealingAndOpening) {
  EXPECT_EQ(chunk_count(0), 1u);
  EXPECT_EQ(chunk_count(1), 1u);
  EXPECT_EQ(chunk_count(kChunkBytes), 1u);
  EXPECT_EQ(chunk_count(kChunkBytes + 1), 2u);

  Key32 key(Bytes(32, 3));
  Bytes empty = seal_blob(key, "id", 0, 1, {});
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(open_sealed_blob(key, "id", 0, 1, empty)->size(), 0u);

  Bytes chunk = bytes_of("chunk one of three");
  Bytes sealed = seal_blob(key, "blob-id", 1, 3, chunk);
  EXPECT_NE(sealed, seal_blob(key, "blob-id", 1, 3, chunk));  // a fresh nonce every time
  EXPECT_EQ(open_sealed_blob(key, "blob-id", 1, 3, sealed)->str(), "chunk one of three");
  const CryptoError failed{CryptoErrorKind::Auth, "authentication failed"};
  EXPECT_EQ(open_sealed_blob(key, "blob-id", 2, 3, sealed).error(), failed);
  EXPECT_EQ(open_sealed_blob(key, "blob-id", 1, 4, sealed).error(), failed);
  EXPECT_EQ(open_sealed_blob(key, "blob-iD", 1, 3, sealed).error(), failed);
  EXPECT_EQ(open_sealed_blob(Key32(Bytes(32, 4)), "blob-id", 1, 3, sealed).error(), failed);
  EXPECT_EQ(open_sealed_blob(key, "blob-id", 1, 3, Bytes(27, 0)).error(),
            (CryptoError{CryptoErrorKind::Auth, "sealed data too short"}));
}

// Chunks sealed one after another into one buffer, shrinking and growing,
// are byte for byte what a fresh seal with the same nonce gives.
TEST(BlobChunks, SealingIntoOneBufferMatchesFreshSeals) {
  const Key32 key(Bytes(32, 6));
  std::uint8_t counter = 0;
  ScopedRandomSource nonces([&](std::span<std::uint8_t> out) {
    for (auto& b : out) b = counter;
    ++counter;
  });
  Bytes sealed;
  const std::size_t sizes[] = {kChunkBytes, 1000, 0, kChunkBytes, 17};
  for (std::uint64_t i = 0; i < std::size(sizes); ++i) {
    Bytes chunk(sizes[i]);
    for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<std::uint8_t>((k + i) * 131);
    const std::uint8_t nonce_byte = counter;
    seal_blob_into(key, "blob-id", i, std::size(sizes), chunk, sealed);
    const std::string aad = "plumwick/v2/blob|blob-id|" + std::to_string(i) + "|" + std::to_string(std::size(sizes));
    EXPECT_EQ(sealed, aead_seal(key.bytes(), Bytes(12, nonce_byte), as_bytes(aad), chunk)) << i;
    EXPECT_EQ(open_sealed_blob(key, "blob-id", i, std::size(sizes), sealed)->str(),
              std::string(chunk.begin(), chunk.end()))
        << i;
  }
}

// A chunk sealed where it lies is the same sealed chunk the copying seal
// gives, and it opens every way (copying, in place, into a buffer of the
// caller's); one that does not open leaves no plaintext behind.
TEST(BlobChunks, SealingAndOpeningInPlace) {
  const Key32 key(Bytes(32, 6));
  ScopedRandomSource nonces([](std::span<std::uint8_t> out) {
    for (auto& b : out) b = 9;
  });
  for (const std::size_t size : {std::size_t{0}, std::size_t{17}, kChunkBytes}) {
    Bytes chunk(size);
    for (std::size_t k = 0; k < size; ++k) chunk[k] = static_cast<std::uint8_t>(k * 131);
    Bytes frame(12 + size + 16, 0xee);
    std::copy(chunk.begin(), chunk.end(), frame.begin() + 12);
    seal_blob_in_place(key, "blob-id", 1, 3, frame);
    EXPECT_EQ(frame, seal_blob(key, "blob-id", 1, 3, chunk)) << size;
    EXPECT_EQ(open_sealed_blob(key, "blob-id", 1, 3, frame)->str(), std::string(chunk.begin(), chunk.end())) << size;

    // Opened into a buffer of its own: the sealed chunk stays as it was,
    // and a chunk that does not open leaves that buffer zeroed.
    Bytes into(size, 0x55);
    ASSERT_TRUE(open_sealed_blob_to(key, "blob-id", 1, 3, frame, into)) << size;
    EXPECT_EQ(into, chunk) << size;
    EXPECT_EQ(frame, seal_blob(key, "blob-id", 1, 3, chunk)) << size;
    Bytes refused_into(size, 0x55);
    EXPECT_EQ(open_sealed_blob_to(key, "blob-id", 1, 4, frame, refused_into).error(),
              (CryptoError{CryptoErrorKind::Auth, "authentication failed"}))
        << size;
    EXPECT_TRUE(std::all_of(refused_into.begin(), refused_into.end(), [](std::uint8_t b) { return b == 0; })) << size;

    Bytes wrong = frame;
    auto refused = open_sealed_blob_in_place(key, "blob-id", 2, 3, wrong);
    EXPECT_EQ(refused.error(), (CryptoError{CryptoErrorKind::Auth, "authentication failed"})) << size;
    EXPECT_TRUE(std::all_of(wrong.begin() + 12, wrong.end() - 16, [](std::uint8_t b) { return b == 0; })) << size;

    auto opened = open_sealed_blob_in_place(key, "blob-id", 1, 3, frame);
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(opened->data(), frame.data() + 12);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), chunk.begin(), chunk.end())) << size;
  }
  Bytes short_frame(27, 0);
  EXPECT_EQ(open_sealed_blob_in_place(key, "blob-id", 1, 3, short_frame).error(),
            (CryptoError{CryptoErrorKind::Auth, "sealed data too short"}));
  EXPECT_EQ(open_sealed_blob_to(key, "blob-id", 1, 3, short_frame, {}).error(),
            (CryptoError{CryptoErrorKind::Auth, "sealed data too short"}));
  // A buffer of another length than the plaintext is refused before any byte is written.
  const Bytes sealed = seal_blob(key, "blob-id", 1, 3, Bytes(100, 1));
  Bytes longer(101, 0x55);
  EXPECT_EQ(open_sealed_blob_to(key, "blob-id", 1, 3, sealed, longer).error(),
            (CryptoError{CryptoErrorKind::Auth, "bad AES-GCM input"}));
  EXPECT_EQ(longer, Bytes(101, 0x55));
}

TEST(BlobChunks, VersionOneBlobs) {
  EXPECT_EQ(derive_v1_blob_keys(Bytes(16, 1)).error(),
            (CryptoError{CryptoErrorKind::Invalid, "vault key"}));
  Bytes vault(32, 8);
  auto keys = derive_v1_blob_keys(vault);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->chunk_key, hkdf_key(vault, "plumwick/v1/blobs"));
  EXPECT_EQ(keys->id_key, hkdf_key(vault, "plumwick/v1/blob-id"));

  // The previous generation's chunks carry no label in their AAD.
  Bytes sealed = aead_seal(keys->chunk_key.bytes(), Bytes(12, 1), as_bytes("old-id|0|2"),
                           bytes_of("old content"));
  EXPECT_EQ(open_blob_chunk(keys->chunk_key, "old-id", 0, 2, sealed)->str(), "old content");
  EXPECT_FALSE(open_blob_chunk(keys->chunk_key, "old-id", 1, 2, sealed));
  EXPECT_EQ(open_blob_chunk(keys->chunk_key, "old-id", 0, 2, Bytes(27, 0)).error(),
            (CryptoError{CryptoErrorKind::Auth, "chunk too short"}));
}

TEST(BlobKeyText, LegacyMarkerAndKeys) {
  EXPECT_TRUE(std::holds_alternative<LegacyBlob>(*decode_blob_key("legacy")));
  Key32 key(Bytes(32, 0xab));
  auto decoded = decode_blob_key(encode_blob_key(key));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<Key32>(*decoded), key);
  EXPECT_EQ(decode_blob_key("Legacy").error(), (CryptoError{CryptoErrorKind::Auth, "bad encoding"}));
  EXPECT_EQ(decode_blob_key(" legacy").error().message, "bad encoding");
  EXPECT_EQ(decode_blob_key(b64_std(Bytes(31, 1))).error(),
            (CryptoError{CryptoErrorKind::Auth, "bad blob key"}));
}

}  // namespace blobs_test
}  // namespace plumwick::crypto::blobs
