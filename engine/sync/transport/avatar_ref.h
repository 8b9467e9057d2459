// The avatar reference text: "av1;h=<sha-256 hex>;s=<base64 small WebP>"
// and, when the full photo is stored as a blob, ";b=<blob>;k=<key>;n=<size>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::transport {

struct AvatarBlob {
  std::string blob_id;  // 1 to 99 characters
  std::string key;
  std::uint64_t size = 0;  // 1 to 262,144 bytes
  bool operator==(const AvatarBlob&) const = default;
};

struct AvatarRef {
  std::string hash;                  // 64 hexadecimal digits
  std::vector<std::uint8_t> small;   // WebP, 13 to 6,144 bytes
  std::optional<AvatarBlob> large;
  bool operator==(const AvatarRef&) const = default;
};

std::string write_avatar_ref(const AvatarRef& ref);
// None when the text is not an acceptable reference; a blob part out of
// range is dropped rather than refusing the text.
std::optional<AvatarRef> parse_avatar_ref(std::string_view text);

}  // namespace plumwick::transport
