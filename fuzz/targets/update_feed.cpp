// The update feed. The first byte chooses the input: 0 hands the rest to the
// check as a fetched body; otherwise the rest is "MANIFEST\nURLS", signed
// with a key the check is given, so the manifest and the unsigned download
// addresses are read past the signature. A feed that passes keeps only
// acceptable addresses, and versions compare as a total order.
#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "common/base64.h"
#include "crdt/json/json.h"
#include "engine/crypto/sign.h"
#include "engine/db/version.h"
#include "engine/update/build_info.h"
#include "engine/update/feed.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

const crypto::SigningKey& test_key() {
  static const crypto::SigningKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    return *crypto::SigningKey::from_seed(crypto::ByteView(seed));
  }();
  return key;
}

std::string signed_envelope(std::string_view manifest, std::string_view urls) {
  const std::string message = "PLUMWICK-UPDATE1\n" + std::string(manifest);
  const crypto::Signature sig = crypto::sign_detached(test_key(), std::string_view(message));
  json::Object env{{"format", 1},
                   {"key", "t1"},
                   {"payload", base64::encode_std(manifest)},
                   {"signature", base64::encode_std(std::span<const std::uint8_t>(sig))}};
  if (auto u = json::parse(urls)) env.insert("urls", std::move(*u));
  return json::to_text(json::Value(std::move(env)));
}

}  // namespace

PLUMWICK_FUZZ_TARGET(update_feed) {
  if (data.empty()) return;
  const bool raw = data[0] == 0;
  data.remove_prefix(1);
  std::string body;
  if (raw) {
    body = std::string(data);
  } else {
    const std::size_t nl = data.find('\n');
    body = signed_envelope(data.substr(0, nl), nl == std::string_view::npos ? "" : data.substr(nl + 1));
  }
  const std::array<update::FeedKey, 1> keys{update::FeedKey{"t1", test_key().public_b64()}};
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  auto manifest = update::verify_feed(bytes, "https://updates.example.net/feed/stable.json", keys);
  if (!manifest) return;
  for (const auto& [kind, url] : manifest->urls) PW_FUZZ_CHECK(update::url_acceptable(url), "kept addresses are acceptable");
  for (const auto& [kind, download] : manifest->downloads) (void)update::package_for(*manifest, kind);
  (void)update::notes_for(*manifest, "es");
  const std::string_view v = manifest->version;
  const std::string_view app = update::app_version();
  PW_FUZZ_CHECK(version::compare(v, v) == std::strong_ordering::equal, "a version equals itself");
  const auto forth = version::compare(v, app), back = version::compare(app, v);
  PW_FUZZ_CHECK(std::is_lt(forth) == std::is_gt(back) && std::is_eq(forth) == std::is_eq(back),
                "version order is antisymmetric");
}
