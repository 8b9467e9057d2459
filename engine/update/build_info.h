// What the build fixes about updates: the running version, the feed's
// verification key and the install kind a package build declares.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::update {

// "1.0.12"
std::string_view app_version();

// The feed's one verification key: a two-character identifier and the
// standard base64 of the 32-byte Ed25519 public key. It is a build setting on
// purpose: nothing at run time (settings, environment) can replace it.
struct FeedKey {
  std::string id;
  std::string public_key_b64;
};
FeedKey builtin_feed_key();

// The install kind declared by a package build ("flatpak", "rpm", "deb",
// "appimage"), or empty.
std::string_view declared_install_kind();

}  // namespace plumwick::update
