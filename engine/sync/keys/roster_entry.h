// Hashes and pins of roster entries. An entry's signature and hash are
// computed over its canonical text (crypto::roster_entry_signing_bytes),
// built from its values: the hash covers the signature, so it is what the
// next entry carries in `prev`. The pin records the head verified last:
// "{n}:{hash}" under "sync2.rosterpin." + space id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crypto/records.h"

namespace plumwick::sync::team {

// The `prev` of a genesis: 64 "0".
inline const std::string kGenesisPrev(64, '0');

// SHA-256 of the hash form, 64 lower-case hexadecimal digits.
std::string roster_entry_hash(const crypto::RosterEntryDto& entry);

struct RosterPin {
  std::int64_t n = -1;  // -1 when the number does not read
  std::string hash;
  bool operator==(const RosterPin&) const = default;
};

// "{n}:{hash}".
std::string pin_text(std::int64_t n, std::string_view hash);
// Split at the first colon: an optional sign and digits before it (anything
// else, an empty part or an overflow reads as -1), the rest is the hash. A
// text without a colon is all number with an empty hash.
RosterPin parse_pin(std::string_view text);
// The pin's key, "sync2." included.
std::string roster_pin_key(std::string_view space);

}  // namespace plumwick::sync::team
