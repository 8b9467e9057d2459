/*
 * Times a SHA-256 and AES-256-GCM round trip of a byte string through files in a given folder.
 * Each of three runs hashes the content, writes a plain copy and seals it into numbered chunk
 * files, then reads those back in order, opens and hashes them and writes a second copy. The
 * sealing and opening halves are timed separately and added, so key generation, buffer allocation
 * and file removal are not counted. A failed step that is checked goes to `must`; the digests are
 * computed for their cost and compared with nothing.
 */
#include "bench/sync/crypto_reference.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "common/flush_behind.h"

namespace plumwick::bench::sync {

namespace {

// 4 MiB of plain bytes per chunk; the last chunk may be shorter, so 10 MiB of content makes chunks
// of 4, 4 and 2 MiB.
constexpr std::size_t kChunk = 4u << 20;
constexpr std::size_t kTag = 16, kNonce = 12;

void sha256(const char* data, std::size_t size, unsigned char out[32]) {
  unsigned int n = 0;
  must(EVP_Digest(data, size, out, &n, EVP_sha256(), nullptr) == 1, "sha-256");
}

// One chunk sealed (or opened) with AES-256-GCM; `out` holds the result.
bool gcm(bool seal, const unsigned char* key, const unsigned char* nonce, const unsigned char* in, std::size_t size,
         unsigned char* out, unsigned char* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, seal ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(size)) == 1;
  // Opening needs the expected tag before the final call, which is where GCM checks it; sealing
  // can read the tag only after that call. `out` already holds unverified plain bytes when a wrong
  // tag makes this return false.
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out + n, &n) == 1;
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// A device's copy of the content, kept as a device keeps it: flushed to the
// disk behind the writes and once more when complete.
class DeviceFile {
 public:
  DeviceFile(const std::filesystem::path& path, const char* what)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    must(fd_ >= 0, what);
    // Built only once the descriptor is known to be good, hence the optional.
    flusher_.emplace(fd_);
  }
  void write(const void* data, std::size_t size) {
    // write(2) may take fewer bytes than asked, so the loop moves on by what was taken and reports
    // that amount to the flusher.
    for (const char* at = static_cast<const char*>(data); size > 0;) {
      const ssize_t n = ::write(fd_, at, size);
      must(n > 0, "write");
      at += n;
      size -= static_cast<std::size_t>(n);
      flusher_->wrote(static_cast<std::uint64_t>(n));
    }
  }
  ~DeviceFile() {
    // Ended by hand while the descriptor is still open: left to member destruction, it would go
    // only after the close below.
    flusher_.reset();
    must(::fsync(fd_) == 0 && ::close(fd_) == 0, "close");
  }

 private:
  int fd_;
  std::optional<FlushBehind> flusher_;
};

// One run of the reference.
double one_roundtrip_ms(const std::string& content, const std::filesystem::path& dir) {
  unsigned char key[32];
  must(RAND_bytes(key, sizeof key) == 1, "random key");
  const auto kept_a = dir / "device-a.bin", kept_b = dir / "device-b.bin";
  const auto chunk_file = [&](std::size_t i) { return dir / ("chunk." + std::to_string(i)); };
  // Holds one chunk file as stored: nonce, sealed bytes, tag. For n plain bytes the sealed part
  // starts at 12 and the tag at 12 + n, so a full chunk takes 4,194,332 bytes.
  std::vector<unsigned char> buf(kChunk + kNonce + kTag);
  const double up = time_ms([&] {
    unsigned char digest[32];
    sha256(content.data(), content.size(), digest);
    {
      // The inner scope ends the file here, so its final fsync counts in `up` and is over before
      // sealing starts.
      DeviceFile a(kept_a, "first device's file");
      for (std::size_t at = 0; at < content.size(); at += kChunk)
        a.write(content.data() + at, std::min(kChunk, content.size() - at));
    }
    for (std::size_t at = 0, i = 0; at < content.size(); at += kChunk, ++i) {
      const std::size_t n = std::min(kChunk, content.size() - at);
      RAND_bytes(buf.data(), kNonce);
      must(gcm(true, key, buf.data(), reinterpret_cast<const unsigned char*>(content.data() + at), n,
               buf.data() + kNonce, buf.data() + kNonce + n),
           "seal");
      std::FILE* f = std::fopen(chunk_file(i).c_str(), "wb");
      must(f != nullptr, "chunk file");
      must(std::fwrite(buf.data(), 1, kNonce + n + kTag, f) == kNonce + n + kTag, "write");
      must(std::fclose(f) == 0, "close");
    }
  });
  const double down = time_ms([&] {
    // Destroyed when the lambda returns, so the second copy's final fsync falls inside `down`.
    DeviceFile out(kept_b, "second device's file");
    std::vector<unsigned char> plain(kChunk);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    for (std::size_t at = 0, i = 0; at < content.size(); at += kChunk, ++i) {
      const std::size_t n = std::min(kChunk, content.size() - at);
      std::FILE* in = std::fopen(chunk_file(i).c_str(), "rb");
      must(in != nullptr, "chunk file");
      must(std::fread(buf.data(), 1, kNonce + n + kTag, in) == kNonce + n + kTag, "read");
      std::fclose(in);
      must(gcm(false, key, buf.data(), buf.data() + kNonce, n, plain.data(), buf.data() + kNonce + n), "open");
      EVP_DigestUpdate(md, plain.data(), n);
      out.write(plain.data(), n);
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
  });
  std::filesystem::remove(kept_a);
  std::filesystem::remove(kept_b);
  // Visits the same indexes as the sealing loop; empty content made no chunk files and removes
  // none.
  for (std::size_t i = 0; i * kChunk < content.size(); ++i) std::filesystem::remove(chunk_file(i));
  return up + down;
}

}  // namespace

void settle_disk(const std::filesystem::path& dir) {
  // syncfs takes any descriptor on the file system, so the folder itself opened read-only will do.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(fd >= 0, "the folder to settle");
  must(::syncfs(fd) == 0, "syncfs");
  ::close(fd);
}

double crypto_roundtrip_ms(const std::string& content, const std::filesystem::path& dir) {
  double runs[3];
  for (double& ms : runs) {
    settle_disk(dir);
    ms = one_roundtrip_ms(content, dir);
  }
  std::sort(std::begin(runs), std::end(runs));
  return runs[1];
}

}  // namespace plumwick::bench::sync
