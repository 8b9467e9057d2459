// Safety numbers: 60 digits two users compare out of band to check that each
// holds the other's real identity key. Each user's half is 30 digits from
// 5200 rounds of SHA-512 over the key and the user id; the halves are put in
// byte order, so both users see the same number.
#pragma once

#include <string>

#include "engine/crypto/secret.h"

namespace plumwick::crypto {

// 30 decimal digits for one user id (its UTF-8 bytes) and identity key.
std::string safety_fingerprint(ByteView id, ByteView key);

// The two fingerprints, the smaller first: 60 decimal digits.
std::string safety_number(ByteView id_a, ByteView key_a, ByteView id_b, ByteView key_b);

}  // namespace plumwick::crypto
