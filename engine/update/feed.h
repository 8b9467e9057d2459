// The signed update feed: its address, its verification and the manifest it
// carries, the version order, and the two choices made from a manifest (the
// release notes for a language, the package for this machine).
//
// The feed is a JSON envelope {format, key, payload, signature, urls}. The
// payload (base64) is the manifest; the signature is Ed25519 over
// "PLUMWICK-UPDATE1\n" followed by the payload bytes, by the key the build
// fixes (build_info.h). Download addresses (`urls`) are not signed: the signed
// size and SHA-256 of each package are what a download is checked against.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/update/build_info.h"

namespace plumwick::update {

inline constexpr std::string_view kAppId = "com.quorvexsystems.note";
inline constexpr std::string_view kDefaultFeedUrl =
    "https://updates.quorvexsystems.com/note/updates/v3/stable.json";
inline constexpr std::size_t kMaxFeedBytes = 262'144;

struct Download {
  std::string sha256;  // hexadecimal, compared ignoring ASCII case
  std::uint64_t size = 0;
  bool operator==(const Download&) const = default;
};

template <class T>
using OrderedMap = std::vector<std::pair<std::string, T>>;

template <class T>
const T* find_entry(const OrderedMap<T>& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

struct UpdateManifest {
  std::string version;
  std::optional<std::string> released;
  std::optional<std::string> page;
  OrderedMap<std::string> notes;     // language tag -> release notes
  OrderedMap<Download> downloads;    // install kind -> package
  OrderedMap<std::string> urls;      // install kind -> resolved, acceptable address
};

// Whether an address may be used for the feed or a download: absolute, and
// https, or any scheme on the host "localhost" or "127.0.0.1".
bool url_acceptable(std::string_view url);

// `reference` resolved against `base` (relative references such as
// "pkg/setup.exe" or "/files/setup.exe"); none when either does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// PLUMWICK_UPDATE_FEED when it is valid UTF-8 and acceptable, else the
// maker's feed.
std::string feed_url();

// The whole check of a fetched feed body, in a fixed order; the first failure
// is the result. `keys` are the verification keys (the built-in one unless a
// test passes its own).
Result<UpdateManifest> verify_feed(std::span<const std::uint8_t> body, std::string_view feed_address,
                                   std::span<const FeedKey> keys);
Result<UpdateManifest> verify_feed(std::span<const std::uint8_t> body, std::string_view feed_address);

// The notes for tag L: L, then "es-ES" for "es" (else L with "_" -> "-"),
// then "en", then "".
std::string notes_for(const UpdateManifest& m, std::string_view lang);

struct Package {
  Download download;
  std::string url;
};
// The package for an install kind: present only when both `downloads` and
// `urls` name the kind.
std::optional<Package> package_for(const UpdateManifest& m, const std::optional<std::string>& kind);

}  // namespace plumwick::update
