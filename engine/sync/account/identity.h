// A new device's identity: its random id, its own Ed25519 key (from 32
// random bytes, the stored seed) and its certificate signed by the user's
// key with the device name, the platform and the time of issue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crypto/account.h"

namespace plumwick::account {

struct DeviceIdentity {
  std::string device_id;
  crypto::SigningKey key;
  crypto::DeviceCertDto cert;
};

// A failing random source is a panic of the calling task.
DeviceIdentity new_device_identity(const crypto::UserKeys& user, std::string_view name, std::string_view platform);

// URL-safe base64 without "=" of the 32-byte account root secret or device
// seed, as the credentials keep them.
std::string stored_secret(const crypto::Key32& secret);

}  // namespace plumwick::account
