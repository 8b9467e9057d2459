/*
 * Creates a device's id, key and signed certificate, and encodes 32-byte secrets for the
 * credentials.
 */
#include "engine/sync/account/identity.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "engine/crypto/primitives.h"

namespace plumwick::account {

DeviceIdentity new_device_identity(const crypto::UserKeys& user, std::string_view name, std::string_view platform) {
  std::string device_id = crypto::account::random_uuid();
  const std::int64_t time = wall_ms();
  crypto::SigningKey key = crypto::new_sign_keypair();
  crypto::DeviceCertDto cert =
      crypto::account::sign_device_cert(user, device_id, key.public_key(), name, platform, time);
  // The certificate is made before these moves because signing reads the id and the key.
  return DeviceIdentity{std::move(device_id), std::move(key), std::move(cert)};
}

// Thirty-two bytes take 43 base64 characters plus one "=" of padding, so 43 remain.
std::string stored_secret(const crypto::Key32& secret) {
  std::string text = crypto::b64_url(secret.bytes());
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace plumwick::account
