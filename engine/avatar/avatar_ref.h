// The reference to a member's profile photo, as it travels inside member
// profiles: "av1;h=<hash>;s=<small WebP, standard base64>" and, when the
// large photo can be downloaded, ";b=<blob id>;k=<blob key>;n=<size>".
//
// Parsing refuses the whole text for a wrong version, a piece without "=",
// a hash that is not 64 hex digits (it is kept lower-cased), a small photo
// that is not a 13 to 6,144 byte WebP, or an "n" that is no number; a blob
// part whose size is out of range or whose id is not a 43-character
// URL-safe base64 id is left out while the reference stands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::avatar {

inline constexpr std::size_t kSmallMin = 13, kSmallMax = 6'144;
inline constexpr std::uint64_t kLargeMax = 262'144;

struct AvatarBlob {
  std::string b;  // blob id: 43 URL-safe base64 characters
  std::string k;  // blob key, standard base64
  std::uint64_t n = 0;  // size of the large photo, 1 to 262,144 bytes
  bool operator==(const AvatarBlob&) const = default;
};

struct AvatarRef {
  std::string h;                 // 64 lower-case hex digits
  std::vector<std::uint8_t> s;   // the small photo
  std::optional<AvatarBlob> blob;
  bool operator==(const AvatarRef&) const = default;
};

// A photo's name: 64 lower-case hexadecimal digits. Checked wherever a hash
// becomes a file name.
bool is_avatar_hash(std::string_view h);
// A blob id as the server addresses it: 1 to 99 characters of A-Z a-z 0-9
// - _. Checked wherever an id becomes a path segment.
bool is_avatar_blob_id(std::string_view b);
// At least 13 bytes, "RIFF" at the start and "WEBP" at offset 8.
bool is_webp_photo(std::span<const std::uint8_t> bytes);

std::optional<AvatarRef> avatar_ref_parse(std::string_view text);
std::string avatar_ref_to_text(const AvatarRef& ref);

}  // namespace plumwick::avatar
