// The transport's servers and pin from the credentials, and the key checks
// made when an account's sync state is opened.
#include "engine/proto/credentials.h"

#include <ostream>

#include "engine/crypto/primitives.h"

namespace plumwick::proto {
namespace {

// Lower case, hexadecimal digits only: a fingerprint written in upper case
// or with separators gives the same pin.
std::string pin_text(std::string_view raw) {
  std::string out;
  for (char ch : raw) {
    const char c = (ch >= 'A' && ch <= 'F') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  }
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const AccountCredentials& c) {
  return os << "AccountCredentials(" << c.user_id << ", " << c.device_id << ")";
}

ServerChoice choose_servers(const AccountCredentials& c) {
  ServerChoice out;
  if (!c.endpoints || c.endpoints->empty()) {
    out.servers = c.servers;
    out.pin = pin_text(c.cert_sha256);
    return out;
  }
  std::string pin;
  for (const ServerEndpoint& e : *c.endpoints) {
    out.servers.push_back(e.url);
    const bool pinned = e.cert_sha256 && !e.cert_sha256->empty();
    if (!pinned) out.system_roots.push_back(e.url);
    else if (pin.empty()) pin = *e.cert_sha256;
  }
  out.pin = pin_text(pin);
  return out;
}

crypto::CryptoResult<OpenedKeys> check_credentials(const AccountCredentials& c) {
  crypto::SecretBytes ars = PW_TRY(crypto::decode_b64(c.ars));
  crypto::UserKeys user = PW_TRY(crypto::account::derive_user_keys(ars.bytes(), c.user_id));
  crypto::SecretBytes seed = PW_TRY(crypto::decode_b64(c.device_seed));
  auto device = PW_TRY(crypto::account::check_device_seed(seed.bytes(), c.device_cert));
  return OpenedKeys{std::move(user), std::move(device.second)};
}


PW_PROTO_INSTANTIATE(ServerEndpoint);
PW_PROTO_INSTANTIATE(AccountCredentials);

}  // namespace plumwick::proto
