// Benchmarks of the cryptography. Each figure is one function; main runs
// them in order. Run with: scripts/bench crypto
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

// Key and id MAC pass, then sealing chunk by chunk, of a 1 GiB stream
// generated on the fly (the content is never held whole).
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
    for (std::uint64_t i = 0; i < count; ++i) {
      std::size_t got = *reader(chunk);
      auto sealed = crypto::blobs::seal_blob(macs->key, macs->id, i, count,
                                             std::span(chunk.data(), got));
      sealed_bytes += sealed.size();
    }
  });
  const long peak = std::max(status_kib("VmHWM:"), status_kib("VmRSS:"));
  const double growth_mib = static_cast<double>(peak - rss_before) / 1024.0;
  char extra[96];
  std::snprintf(extra, sizeof extra, "\"rss_growth_mib\":%.2f,\"sealed_bytes\":%llu", growth_mib,
                static_cast<unsigned long long>(sealed_bytes));
  print_figure("blob_1gib_mbps", static_cast<double>(kTotal) / 1e6 / (ms / 1000.0), "MB/s", extra);
}

// A small deflate stream that would inflate to 1 GiB, refused past the
// 32 MiB cap of a change. The figure is the median of 9 refusals.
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
  std::sort(runs.begin(), runs.end());
  char extra[64];
  std::snprintf(extra, sizeof extra, "\"input_bytes\":%zu", bomb.size());
  print_figure("inflate_bomb_refusal", runs[runs.size() / 2], "ms", extra);
}

// Opening 5,000 sealed and signed changes of 200 bytes of JSON each: the
// certificate and signature checks, the key lookup, the seal, the inflate
// and the body checks (the document model's decoding is not included). The
// figure is the median of 5 runs.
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
  std::sort(runs.begin(), runs.end());
  print_figure("open_5000_changes", runs[runs.size() / 2], "ms", "\"body_bytes\":200");
}

}  // namespace
}  // namespace plumwick::bench

int main() {
  plumwick::bench::blob_1gib_mbps();
  plumwick::bench::inflate_bomb_refusal();
  plumwick::bench::open_5000_changes();
  return 0;
}
