// Benchmarks of the cryptography. Each figure is one function; main runs
// them in order, each with its reference measured in the same run: the
// primitives it is made of, called straight through OpenSSL, zlib or
// libsodium on the same bytes. Run with: scripts/bench crypto
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/crypto/account.h"
#include "engine/crypto/blobs.h"
#include "engine/crypto/change_seal.h"
#include "engine/crypto/compress.h"
#include "engine/crypto/primitives.h"

namespace plumwick::bench {
namespace {

namespace crypto = plumwick::crypto;

// Resident memory in KiB ("VmRSS") or its peak ("VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
  return 0;
}

// Starts a new peak of resident memory (Linux "clear_refs" 5).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// MB/s of the passes a blob is made of, through OpenSSL alone over `mib`
// MiB of `pattern`: two HMAC-SHA256 (the key and the id) and AES-256-GCM.
double openssl_blob_mbps(const std::vector<std::uint8_t>& pattern, int mib) {
  std::vector<std::uint8_t> key(32, 7), iv(12, 1), out(pattern.size() + 16);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC_CTX* macs[2] = {EVP_MAC_CTX_new(mac), EVP_MAC_CTX_new(mac)};
  EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
  const double ms = time_ms([&] {
    for (EVP_MAC_CTX* m : macs) EVP_MAC_init(m, key.data(), key.size(), params);
    for (int i = 0; i < mib; ++i)
      for (EVP_MAC_CTX* m : macs) EVP_MAC_update(m, pattern.data(), pattern.size());
    unsigned char tag[32];
    std::size_t len = 0;
    for (EVP_MAC_CTX* m : macs) EVP_MAC_final(m, tag, &len, sizeof tag);
    for (int i = 0; i < mib; ++i) {
      int n = 0;
      EVP_EncryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
      EVP_EncryptUpdate(gcm, out.data(), &n, pattern.data(), static_cast<int>(pattern.size()));
      EVP_EncryptFinal_ex(gcm, out.data() + n, &n);
    }
  });
  EVP_CIPHER_CTX_free(gcm);
  for (EVP_MAC_CTX* m : macs) EVP_MAC_CTX_free(m);
  EVP_MAC_free(mac);
  return static_cast<double>(mib) * static_cast<double>(pattern.size()) / 1e6 / (ms / 1000.0);
}

// Key and id MAC pass, then sealing chunk by chunk, of a 1 GiB stream
// generated on the fly (the content is never held whole). Reference: the
// same passes through OpenSSL alone over 256 MiB.
void blob_1gib_mbps() {
  constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
  crypto::blobs::BlobSpaceKeys keys{crypto::random_secret<32>(), crypto::random_secret<32>()};
  std::vector<std::uint8_t> pattern(1 << 20);
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);

  std::uint64_t pos = 0;
  crypto::blobs::ContentReader reader = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), kTotal - pos));
    for (std::size_t done = 0; done < n;) {
      std::size_t at = static_cast<std::size_t>((pos + done) % pattern.size());
      std::size_t k = std::min(n - done, pattern.size() - at);
      std::copy_n(pattern.begin() + static_cast<std::ptrdiff_t>(at), k, out.begin() + done);
      done += k;
    }
    pos += n;
    return n;
  };

  reset_peak_rss();
  const long rss_before = status_kib("VmRSS:");
  std::uint64_t sealed_bytes = 0;
  double ms = time_ms([&] {
    auto macs = reader ? crypto::blobs::blob_macs(keys, reader) : Result<crypto::blobs::BlobMacs>();
    if (!macs) return;
    pos = 0;
    const std::uint64_t count = crypto::blobs::chunk_count(kTotal);
    std::vector<std::uint8_t> chunk(crypto::blobs::kChunkBytes);
    crypto::Bytes sealed;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::size_t got = *reader(chunk);
      crypto::blobs::seal_blob_into(macs->key, macs->id, i, count, std::span(chunk.data(), got), sealed);
      sealed_bytes += sealed.size();
    }
  });
  const long peak = std::max(status_kib("VmHWM:"), status_kib("VmRSS:"));
  const double growth_mib = static_cast<double>(peak - rss_before) / 1024.0;
  const double mbps = static_cast<double>(kTotal) / 1e6 / (ms / 1000.0);
  const double ref = openssl_blob_mbps(pattern, 256);
  char extra[96];
  std::snprintf(extra, sizeof extra, ",\"rss_growth_mib\":%.2f,\"sealed_bytes\":%llu", growth_mib,
                static_cast<unsigned long long>(sealed_bytes));
  print_figure("blob_1gib_mbps", mbps, "MB/s", ref_members(mbps, ref, "ref_mbps") + extra);
}

// zlib alone inflating `input` into an output of `cap` bytes, stopping when
// it is full.
void zlib_inflate_to(const std::vector<std::uint8_t>& input, std::size_t cap, std::vector<std::uint8_t>& out) {
  out.resize(cap);
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_NO_FLUSH);
  inflateEnd(&z);
}

// A small deflate stream that would inflate to 1 GiB, refused past the
// 32 MiB cap of a change. The figure is the median of 9 refusals; the
// reference, zlib alone inflating the same stream up to the cap.
void inflate_bomb_refusal() {
  std::vector<std::uint8_t> bomb;
  {
    std::vector<std::uint8_t> zeros(std::size_t{1} << 30, 0);
    bomb = crypto::deflate(zeros);
  }
  std::vector<double> runs;
  for (int i = 0; i < 9; ++i)
    runs.push_back(time_ms([&] {
      auto r = crypto::inflate_limited(bomb, crypto::kChangeInflateCap);
      if (r) std::fprintf(stderr, "bomb was not refused\n");
    }));
  std::vector<double> refs;
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 9; ++i) refs.push_back(time_ms([&] { zlib_inflate_to(bomb, crypto::kChangeInflateCap, out); }));
  std::sort(runs.begin(), runs.end());
  std::sort(refs.begin(), refs.end());
  const double ms = runs[runs.size() / 2];
  print_figure("inflate_bomb_refusal", ms, "ms",
               ref_members(ms, refs[refs.size() / 2]) + ",\"input_bytes\":" + std::to_string(bomb.size()));
}

// Opening 5,000 sealed and signed changes of 200 bytes of JSON each: the
// certificate and signature checks, the key lookup, the seal, the inflate
// and the body checks (the document model's decoding is not included). The
// figure is the median of 5 runs; the reference, 5,000 Ed25519 verifies of
// a message of the same size through libsodium alone (each change carries
// one signature).
void open_5000_changes() {
  constexpr int kChanges = 5000;
  auto user = *crypto::account::derive_user_keys(crypto::random_bytes(32), "bench-user");
  auto device = crypto::new_sign_keypair();
  crypto::SigningIdentity identity{
      crypto::account::sign_device_cert(user, "bench-device", device.public_key(), "Bench",
                                        "linux", 1),
      device};
  auto doc_keys = *crypto::derive_doc_keys("bench-doc", 1, crypto::random_bytes(32));
  crypto::DocKeyLookup keys = [&](std::string_view, std::int64_t) {
    return std::optional(doc_keys);
  };
  const std::string trusted = user.sign.public_b64();
  crypto::SignerLookup signer = [&](std::string_view) { return std::optional(trusted); };

  std::vector<crypto::ChangeDto> changes;
  changes.reserve(kChanges);
  for (int i = 0; i < kChanges; ++i) {
    std::string body = "{\"ops\":[{\"ins\":\"" + std::to_string(i) + "\"}],\"pad\":\"";
    body.append(198 - body.size(), 'x');
    body += "\"}";
    changes.push_back(*crypto::seal_change(identity, keys, "bench-doc",
                                           {0x1234, 1 + i, 1, body}, 1));
  }
  std::vector<double> runs;
  int opened = 0;
  for (int run = 0; run < 5; ++run)
    runs.push_back(time_ms([&] {
      for (const auto& change : changes)
        if (crypto::open_change_body(signer, keys, change, identity.cert)) ++opened;
    }));
  if (opened != 5 * kChanges) std::fprintf(stderr, "some changes did not open\n");
  std::vector<double> refs;
  {
    if (sodium_init() < 0) std::fprintf(stderr, "libsodium did not start\n");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    const std::string message = changes.front().data;
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());
    crypto_sign_detached(sig, nullptr, m, message.size(), sk);
    int verified = 0;
    for (int run = 0; run < 5; ++run)
      refs.push_back(time_ms([&] {
        for (int i = 0; i < kChanges; ++i) verified += crypto_sign_verify_detached(sig, m, message.size(), pk) == 0;
      }));
    if (verified != 5 * kChanges) std::fprintf(stderr, "a reference signature did not verify\n");
  }
  std::sort(runs.begin(), runs.end());
  std::sort(refs.begin(), refs.end());
  const double ms = runs[runs.size() / 2];
  const double ref = refs[refs.size() / 2];
  print_figure("open_5000_changes", ms, "ms",
               ref_members(ms, ref) + ",\"verifies_per_s\":" + std::to_string(static_cast<long>(kChanges / (ref / 1000))) +
                   ",\"body_bytes\":200");
}

}  // namespace
}  // namespace plumwick::bench

int main() {
  plumwick::bench::blob_1gib_mbps();
  plumwick::bench::inflate_bomb_refusal();
  plumwick::bench::open_5000_changes();
  return 0;
}
