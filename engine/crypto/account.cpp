/*
 * Builds the account's keys from its root secret and signs the public records that hang from them.
 * The root secret yields the user's signing and box keys; the user's signing key then signs the
 * user key record, device certificates and roster entries. Signatures are made over a text form of
 * the record, and the verifying functions rebuild that text from the received fields, so both
 * sides must use the same text builders.
 */
#include "engine/crypto/account.h"

#include "common/panic.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {

// Prints the id and the public signing key only, which keeps the root secret and private keys out
// of logs and test output.
std::ostream& operator<<(std::ostream& os, const UserKeys& k) {
  return os << "UserKeys(" << k.user_id << ", " << k.sign.public_b64() << ")";
}

namespace account {

std::string random_uuid() {
  std::array<std::uint8_t, 16> b;
  random_fill(b);
  // Sets the version digit to 4 and, on the next line, the variant bits to binary 10: a byte 6 of
  // 0xab becomes 0x4b, and a byte 8 of 0xff becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

CryptoResult<UserKeys> derive_user_keys(ByteView ars, std::string_view user_id) {
  if (ars.size() != 32) return invalid_err("ARS must be 256 bits");
  // The two labels keep the signing and box keys independent. Changing either one would give
  // existing accounts different keys.
  Key32 sign_seed = hkdf_key(ars, "plumwick/v2/user/sign");
  Key32 box_input = hkdf_key(ars, "plumwick/v2/user/box");
  return UserKeys{std::string(user_id), Key32(ars), PW_TRY(user_sign_keypair(sign_seed.bytes())),
                  derive_box_keypair(box_input.bytes())};
}

UserKeys new_account_root() {
  Key32 ars = random_secret<32>();
  // The secret has 32 bytes by its type, so the length check in `derive_user_keys` passes.
  return *derive_user_keys(ars.bytes(), random_uuid());
}

UserKeysDto sign_user_keys(const UserKeys& keys) {
  UserKeysDto dto{keys.user_id, keys.sign.public_b64(), b64_std(keys.box.public_key), {}};
  // Signs the encoded strings already placed in the record, exactly as a verifier will read them.
  dto.self_sig = b64_std(sign_detached(keys.sign, user_keys_text(dto.id, dto.sign_pub, dto.box_pub)));
  return dto;
}

// The keys are decoded only to check their lengths. The signature is checked with the key inside
// the record itself, so true means that this key's holder signed it; whether the key belongs to
// the expected user is for the caller to decide.
bool verify_user_keys(const UserKeysDto& dto) {
  auto sign_pub = decode_b64_std(dto.sign_pub);
  auto box_pub = decode_b64_std(dto.box_pub);
  if (!sign_pub || !box_pub || sign_pub->size() != 32 || box_pub->size() != 32) return false;
  return verify_signature(dto.sign_pub, user_keys_text(dto.id, dto.sign_pub, dto.box_pub),
                          dto.self_sig);
}

DeviceCertDto sign_device_cert(const UserKeys& keys, std::string_view device_id,
                               const PublicKey& device_public, std::string_view name,
                               std::string_view platform, std::int64_t time) {
  DeviceCertDto cert{keys.user_id,         std::string(device_id), b64_std(device_public),
                     std::string(name),    std::string(platform),  time,
                     {}};
  cert.sig = b64_std(sign_detached(keys.sign, device_cert_text(cert)));
  return cert;
}

// An expected id that is not given is not compared. The user's key comes from the caller, never
// from the certificate.
bool verify_device_cert(const DeviceCertDto& cert, std::string_view user_sign_pub_b64,
                        std::optional<std::string_view> expected_device_id,
                        std::optional<std::string_view> expected_user_id) {
  if (expected_device_id && cert.d != *expected_device_id) return false;
  if (expected_user_id && cert.u != *expected_user_id) return false;
  auto sp = decode_b64_std(cert.sp);
  if (!sp || sp->size() != 32) return false;
  return verify_signature(user_sign_pub_b64, device_cert_text(cert), cert.sig);
}

CryptoResult<std::pair<DeviceCertDto, SigningKey>> check_device_seed(ByteView seed,
                                                                     const DeviceCertDto& cert) {
  SigningKey key = PW_TRY(user_sign_keypair(seed));
  if (key.public_b64() != cert.sp) return invalid_err("device seed does not match its certificate");
  return std::pair{cert, std::move(key)};
}

CryptoResult<std::pair<DeviceCertDto, SigningKey>> recertify_device(
    const DeviceCredentials& device, const UserKeys& keys, std::string_view new_name,
    std::int64_t time) {
  SecretBytes seed = PW_TRY(decode_b64(device.device_seed));
  // The same seed gives the same device key, so the new certificate keeps the device's identity
  // and changes its name and time.
  SigningKey key = PW_TRY(user_sign_keypair(seed.bytes()));
  DeviceCertDto cert =
      sign_device_cert(keys, device.device_id, key.public_key(), new_name, device.platform, time);
  return std::pair{std::move(cert), std::move(key)};
}

RosterEntryDto sign_roster_entry(const UserKeys& author, RosterEntryDto entry) {
  if (entry.by != author.user_id) panic("roster entry must be signed by its author");
  // Cleared before the text is built, so an earlier signature cannot influence what is signed.
  entry.sig.clear();
  entry.sig = b64_std(sign_detached(author.sign, roster_entry_text(entry)));
  return entry;
}

}  // namespace account
}  // namespace plumwick::crypto
