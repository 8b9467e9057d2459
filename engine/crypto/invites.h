// Invitations: everything follows from one random 32-byte invite secret.
// From it every holder derives the invitation's signing key, the
// authorisation value shown to the server (which keeps only its SHA-256) and
// the key of the sealed package that carries what a newcomer needs. The
// inviter's user key signs the invitation record.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/crypto/account.h"
#include "engine/crypto/error.h"
#include "engine/crypto/key_records.h"
#include "engine/crypto/records.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/sign.h"

namespace plumwick::crypto {

struct InviteKeys {
  Key32 secret;
  SigningKey signing;
  Key32 auth;
  Key32 key;

  // The invitation public key in standard base64.
  std::string public_b64() const { return signing.public_b64(); }
  // "inviteAuth": the standard base64 of auth.
  std::string auth_b64() const;
  friend std::ostream& operator<<(std::ostream& os, const InviteKeys& k) {
    return os << "InviteKeys{" << k.public_b64() << "}";
  }
};

struct InviteDocKey {
  std::string id;
  std::int64_t v = 0;
  std::string dk;  // standard base64
  bool operator==(const InviteDocKey&) const = default;
};

// The plaintext of the sealed package; every member optional.
struct InvitePackage {
  std::optional<std::string> space;
  std::optional<std::int64_t> epoch;
  std::optional<std::string> sk;
  std::optional<std::vector<ChainLinkDto>> chain;
  std::optional<std::vector<InviteDocKey>> docs;
  std::optional<std::string> by;
  std::optional<std::string> by_sign_pub;  // "bySignPub"
  std::optional<std::string> by_name;      // "byName"
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::optional<std::string> by_username;  // "byUsername"
  bool operator==(const InvitePackage&) const = default;
};

struct InviteCreateRequest {
  InviteRecordDto record;
  std::string auth_hash;    // "authHash": 64 lower-case hex digits of SHA-256(auth)
  std::string package_enc;  // "packageEnc"
  std::optional<std::vector<std::string>> docs;
  bool operator==(const InviteCreateRequest&) const = default;
};

namespace team {
// "invite secret must be 256 bits" (Invalid) unless the secret is 32 bytes.
CryptoResult<InviteKeys> derive_invite_keys(ByteView secret);
InviteKeys new_invite_keys();
}  // namespace team

// The compact JSON of a package, members in their fixed order, absent ones
// left out ("{}" for an empty package).
std::string invite_package_json(const InvitePackage& package);
// Reads a package (object or array form); the error is the reader's text.
Result<InvitePackage> parse_invite_package(std::string_view text);

std::pair<InviteCreateRequest, InviteKeys> sign_invite(
    const UserKeys& inviter, std::string_view invite_id, std::string_view space,
    std::optional<std::string_view> doc, std::string_view role, std::int64_t expires,
    std::int64_t max_uses, const InvitePackage& package, InviteKeys keys,
    std::optional<std::string_view> mode = std::nullopt);

// Standard base64 of the package sealed under the package key, AAD
// "plumwick/v2/invite|{invite id}".
std::string build_invite_package(const InviteKeys& keys, std::string_view invite_id,
                                 const InvitePackage& package);
CryptoResult<InvitePackage> open_invite_package(const InviteKeys& keys,
                                                std::string_view invite_id,
                                                std::string_view sealed_text);

// The record's signature under the inviter's signing key (the caller picks
// which key: a pinned one or the package's).
bool verify_invite_record(const InviteRecordDto& record, std::string_view signer_public_b64);

}  // namespace plumwick::crypto
