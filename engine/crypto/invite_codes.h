// Invitation codes: eight symbols that one person can read out to another.
// From a code every holder derives, with Argon2id (64 MiB, 3 passes, 1 lane),
// a lookup id and a wrap key; the inviter registers the invitation id and
// secret sealed under the wrap key, filed under the lookup id. The code never
// reaches the server.
//
// Deriving takes 64 MiB and a noticeable fraction of a second: callers on the
// asynchronous runtime run `invite_code_keys` on the blocking pool
// (blocking.h).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "engine/crypto/error.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

// The 31 symbols of a code: no 0, 1, I, L or O.
inline constexpr std::string_view kInviteCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

namespace human_code {
// White space, "-", U+2013 and U+2014 removed and ASCII letters in upper
// case; nothing unless exactly 8 symbols of the alphabet remain.
std::optional<std::string> normalize(std::string_view typed);
}  // namespace human_code

struct InviteCodeKeys {
  std::string code;  // a secret: never printed
  std::string id;    // the lookup id, 43 characters of URL-safe base64
  Key32 wrap;

  friend std::ostream& operator<<(std::ostream& os, const InviteCodeKeys& k) {
    return os << "InviteCodeKeys{" << k.id << "}";
  }
};

namespace directory {

// Eight symbols drawn without bias: bytes 248 and above are discarded.
std::string new_invite_code();
// Nothing when the text is not a valid code.
std::optional<InviteCodeKeys> invite_code_keys(std::string_view typed);
// Standard base64 of {"i": invitation id, "k": secret} sealed under the wrap
// key, AAD "plumwick/v2/invite-code|{lookup id}".
std::string seal_invite_code(const InviteCodeKeys& keys, std::string_view invite_id,
                             const Key32& invite_secret);
// The invitation id and the keys of its secret.
CryptoResult<std::pair<std::string, InviteKeys>> open_invite_code(const InviteCodeKeys& keys,
                                                                 std::string_view wrapped);

}  // namespace directory
}  // namespace plumwick::crypto
