// The members of the sync records that the space and document key
// operations fill and read. The wire layer reads and writes these records
// (compact JSON, members in this order); the cryptography only needs their
// fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A document key sealed under the wrap key of a space epoch. Shares and
// grants travel in the same record; the key operations leave them alone.
struct KeyRecord {
  std::int64_t v = 0;
  std::int64_t epoch = 0;
  std::string wrapped;  // standard base64 of nonce, ciphertext, tag (60 bytes)
  bool operator==(const KeyRecord&) const = default;
};

}  // namespace plumwick::crypto
