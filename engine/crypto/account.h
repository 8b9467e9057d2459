// Account and device keys.
//
// An account's identity is its account root secret (ARS, 32 bytes). Every
// device of the account derives the same user keys from it: an Ed25519
// signing key for the account's public records and an X25519 box key pair
// to which others seal keys and notices. Each device also has its own
// Ed25519 key, certified by the user key in a device certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/crypto/error.h"
#include "engine/crypto/kem.h"
#include "engine/crypto/records.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/sign.h"

namespace plumwick::crypto {

// An account's keys in memory; derived from the ARS, never stored as such.
struct UserKeys {
  std::string user_id;
  Key32 ars;
  SigningKey sign;
  BoxKeyPair box;

  friend std::ostream& operator<<(std::ostream& os, const UserKeys& k);
};

// What the device part of the stored account credentials holds.
struct DeviceCredentials {
  std::string device_id;
  std::string platform;
  std::string device_seed;  // URL-safe base64 of the 32-byte seed

  // The seed is never shown.
  friend std::ostream& operator<<(std::ostream& os, const DeviceCredentials& d) {
    return os << "DeviceCredentials(" << d.device_id << ", " << d.platform << ")";
  }
};

namespace account {

// "ARS must be 256 bits" (Invalid) when the ARS is not 32 bytes.
CryptoResult<UserKeys> derive_user_keys(ByteView ars, std::string_view user_id);
// A fresh ARS and a fresh random user id.
UserKeys new_account_root();

UserKeysDto sign_user_keys(const UserKeys& keys);
bool verify_user_keys(const UserKeysDto& dto);

DeviceCertDto sign_device_cert(const UserKeys& keys, std::string_view device_id,
                               const PublicKey& device_public, std::string_view name,
                               std::string_view platform, std::int64_t time);
// Exact comparisons of the expected ids; false for any malformed member.
bool verify_device_cert(const DeviceCertDto& cert, std::string_view user_sign_pub_b64,
                        std::optional<std::string_view> expected_device_id = std::nullopt,
                        std::optional<std::string_view> expected_user_id = std::nullopt);

// The device key of a stored seed, checked against the device's certificate:
// "device seed does not match its certificate" (Invalid).
CryptoResult<std::pair<DeviceCertDto, SigningKey>> check_device_seed(ByteView seed,
                                                                     const DeviceCertDto& cert);

// A new certificate for this device under a new name, and the device key
// rebuilt from the stored seed (a seed that does not decode to 32 bytes is
// refused).
CryptoResult<std::pair<DeviceCertDto, SigningKey>> recertify_device(
    const DeviceCredentials& device, const UserKeys& keys, std::string_view new_name,
    std::int64_t time);

// The entry with `sig` set by the author's user key. An entry whose `by` is
// not the signer is a programming error ("roster entry must be signed by its
// author").
RosterEntryDto sign_roster_entry(const UserKeys& author, RosterEntryDto entry);

// A random (version 4) UUID, lower case with hyphens.
std::string random_uuid();

}  // namespace account
}  // namespace plumwick::crypto
