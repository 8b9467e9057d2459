// The members of the sync records that the space and document key
// operations fill and read. The wire layer reads and writes these records
// (compact JSON, members in this order); the cryptography only needs their
// fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/records.h"

namespace plumwick::crypto {

// The space key of one epoch, sealed to one member.
struct EnvelopeDto {
  std::int64_t epoch = 0;
  std::string wrapped;  // standard base64 of the HPKE box (80 bytes)
  std::optional<std::string> user_id;
  bool operator==(const EnvelopeDto&) const = default;
};

// The space key of epoch `epoch` - 1, sealed under the chain key of `epoch`.
struct ChainLinkDto {
  std::int64_t epoch = 0;
  std::string wrapped_prev;  // standard base64 of nonce, ciphertext, tag (60 bytes)
  bool operator==(const ChainLinkDto&) const = default;
};

// The signed grant of one user's share of one document; with the invitation
// record and the invitee's signature when the share came through an
// invitation.
struct ShareProof {
  std::int64_t v = 0;
  std::string by;
  std::string sig;
  std::optional<InviteRecordDto> invite;
  std::optional<std::string> invite_sig;  // "inviteSig"
  bool operator==(const ShareProof&) const = default;
};

// A document key sealed under the wrap key of a space epoch. Shares and
// grants travel in the same record; the key operations leave them alone.
struct KeyRecord {
  std::int64_t v = 0;
  std::int64_t epoch = 0;
  std::string wrapped;  // standard base64 of nonce, ciphertext, tag (60 bytes)
  // By user id: this key sealed to the user's box key, and the user's grant.
  std::optional<std::map<std::string, std::string>> shares;
  std::optional<std::map<std::string, ShareProof>> grants;
  bool operator==(const KeyRecord&) const = default;
};

}  // namespace plumwick::crypto
