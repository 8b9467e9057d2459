// Three signed statements of team spaces: roster entries (signed by their
// author's user key), invitation acceptances (signed with the invitation key
// over the joining user's id and signing key) and user-name claims (signed
// by the claiming user's key).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/account.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/records.h"

namespace plumwick::crypto {

struct UsernameClaimDto {
  std::string name;  // normalised
  std::string user_id;
  std::int64_t t = 0;
  std::string sig;
  bool operator==(const UsernameClaimDto&) const = default;
};

// A signed entry numbered previous + 1.
RosterEntryDto build_roster_entry(const UserKeys& author, std::int64_t prev_n,
                                  std::string_view prev_hash, std::string_view space,
                                  std::string_view type, std::string_view target,
                                  std::optional<std::string_view> role, std::int64_t t,
                                  std::int64_t epoch,
                                  std::optional<InviteRecordDto> invite = std::nullopt,
                                  std::optional<std::string_view> invite_sig = std::nullopt,
                                  std::optional<std::string_view> profile = std::nullopt);
// Entry 0: the creator made owner, prev of 64 "0".
RosterEntryDto genesis_roster_entry(const UserKeys& creator, std::string_view space,
                                    std::int64_t t, std::int64_t epoch,
                                    std::optional<std::string_view> profile = std::nullopt);
bool verify_roster_entry(const RosterEntryDto& entry, std::string_view author_public_b64);

// "plumwick/v2/invite-accept|{user id}|{signing public key}".
std::string invite_accept_text(std::string_view user_id, std::string_view sign_pub_b64);
std::string sign_invite_accept(const InviteKeys& invite, const UserKeys& joiner);
bool verify_invite_accept(const InviteRecordDto& record, std::string_view user_id,
                          std::string_view sign_pub_b64, std::string_view signature_b64);

namespace username {
// White space trimmed, leading "@" removed, ASCII letters in lower case.
std::string normalize(std::string_view typed);
}  // namespace username

// The rule of valid user names belongs to the user-name records; the check
// takes it as a predicate over a normalised name.
using UsernameRule = std::function<bool(std::string_view normalised_name)>;

UsernameClaimDto sign_username_claim(const UserKeys& keys, std::string_view typed_name,
                                     std::int64_t t);
// False unless the claim is for `expected_user_id`, its name is already in
// normalised form and accepted by `valid_name`, and its signature verifies.
bool verify_username_claim(const UsernameClaimDto& claim, std::string_view expected_user_id,
                           std::string_view sign_pub_b64, const UsernameRule& valid_name);

}  // namespace plumwick::crypto
