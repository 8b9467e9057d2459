// Small texts sealed with space or document keys so the server only stores
// or relays opaque text: a member's profile in a space (meta key), a presence
// message of an open document (presence key) and a space's metadata (meta
// key, sealed only). Each is AES-256-GCM with a fresh nonce, written in
// standard base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

class SpaceKeys;
class DocKeys;

struct MemberProfile {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> avatar_att;
  bool operator==(const MemberProfile&) const = default;
};

// The compact JSON of a profile: "name", then "color" and "avatarAtt" when
// set (never null).
std::string member_profile_json(const MemberProfile& profile);
// Reads a profile record (object or array form; unknown members skipped,
// duplicates and a missing "name" refused). The error is the reader's text.
Result<MemberProfile> parse_member_profile(std::string_view text);

// AAD "plumwick/v2/profile|{space}|{member}|{epoch}".
std::string seal_profile(const SpaceKeys& keys, std::string_view member_user_id,
                         const MemberProfile& profile);
CryptoResult<MemberProfile> open_profile(const SpaceKeys& keys, std::string_view member_user_id,
                                         std::string_view text);

// AAD "plumwick/v2/presence|{doc}|{kv}".
std::string seal_presence(const DocKeys& keys, ByteView plaintext);
// The plaintext as text; "utf8" when it is not valid UTF-8.
CryptoResult<std::string> open_presence(const DocKeys& keys, std::string_view text);

// "{epoch}:{base64}", AAD "plumwick/v2/space-meta|{space}|{epoch}".
std::string seal_space_meta(const SpaceKeys& keys, ByteView plaintext);

}  // namespace plumwick::crypto
