// The account's sync credentials, kept only sealed in the local key store:
// user and device, server addresses and pin, the bearer token, the account
// root secret, the device seed and certificate, the personal space. Written
// compact with all 13 members (`legacyVaultId` and `endpoints` as null when
// none). The reader checks JSON types only; `check_credentials` makes the
// checks of opening the account's sync state.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/account.h"
#include "engine/crypto/error.h"
#include "engine/proto/codec.h"
#include "engine/proto/device_cert.h"

namespace plumwick::proto {

struct ServerEndpoint {
  std::string url;
  std::optional<std::string> cert_sha256;
  bool operator==(const ServerEndpoint&) const = default;
};

struct AccountCredentials {
  std::string user_id;
  std::string device_id;
  std::string device_name;
  std::string platform;
  std::vector<std::string> servers;
  std::string cert_sha256;  // empty: no pin
  std::string token;        // secret
  std::string ars;          // secret: URL-safe base64 of the account root secret
  std::string device_seed;  // secret: URL-safe base64 of the device's signing seed
  DeviceCertDto device_cert;
  std::string personal_space_id;
  std::optional<std::string> legacy_vault_id;
  std::optional<std::vector<ServerEndpoint>> endpoints;
  bool operator==(const AccountCredentials&) const = default;

  // Names the user and the device only: the secrets are never shown.
  friend std::ostream& operator<<(std::ostream& os, const AccountCredentials& c);
};

// Where the transport goes: the server list, the one pin (empty for none)
// and the addresses reached with the system's root certificates. Endpoints
// that are present and not empty replace `servers` and `certSha256`.
struct ServerChoice {
  std::vector<std::string> servers;
  std::string pin;
  std::vector<std::string> system_roots;
  bool operator==(const ServerChoice&) const = default;
};
ServerChoice choose_servers(const AccountCredentials& c);

// The keys of an opened account: `ars` must decode to 32 bytes ("ARS must
// be 256 bits") and `deviceSeed` must make the key of `deviceCert` ("device
// seed does not match its certificate"); "bad encoding" for base64 that does
// not decode.
struct OpenedKeys {
  crypto::UserKeys user;
  crypto::SigningKey device;
};
crypto::CryptoResult<OpenedKeys> check_credentials(const AccountCredentials& c);

template <>
struct Members<ServerEndpoint> {
  static constexpr std::string_view name = "ServerEndpoint";
  static auto members() {
    return std::tuple{req("url", &ServerEndpoint::url), opt("certSha256", &ServerEndpoint::cert_sha256)};
  }
};

template <>
struct Members<AccountCredentials> {
  static constexpr std::string_view name = "AccountCredentials";
  static auto members() {
    using A = AccountCredentials;
    return std::tuple{req("userId", &A::user_id),
                      req("deviceId", &A::device_id),
                      req("deviceName", &A::device_name),
                      req("platform", &A::platform),
                      req("servers", &A::servers),
                      req("certSha256", &A::cert_sha256),
                      req("token", &A::token),
                      req("ars", &A::ars),
                      req("deviceSeed", &A::device_seed),
                      req("deviceCert", &A::device_cert),
                      req("personalSpaceId", &A::personal_space_id),
                      opt_null("legacyVaultId", &A::legacy_vault_id),
                      opt_null("endpoints", &A::endpoints)};
  }
};

PW_PROTO_EXTERN(ServerEndpoint);
PW_PROTO_EXTERN(AccountCredentials);

}  // namespace plumwick::proto
