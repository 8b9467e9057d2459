// User keys and look-ups: a user's public keys with their self-signature
// (`UserKeysDto`), another user's keys as the server hands them out with the
// device certificates and user-name claim (`UserKeysResponse`, whose user id
// comes from where it stands), the answer to a look-up by user name, and the
// interface's description of one person (`PersonView`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/records.h"
#include "engine/proto/codec.h"
#include "engine/proto/device_cert.h"
#include "engine/proto/usernames.h"

namespace plumwick::proto {

using crypto::UserKeysDto;

struct UserKeysResponse {
  std::string sign_pub;
  std::string box_pub;
  std::string self_sig;
  std::vector<DeviceCertDto> devices;
  std::optional<UsernameClaimDto> username;
  bool operator==(const UserKeysResponse&) const = default;
};

struct UserLookupResponse {
  std::string user_id;
  UserKeysResponse keys;
  bool operator==(const UserLookupResponse&) const = default;
};

enum class TrustState : std::uint8_t { trusted = 0, verified = 1, changed = 2 };
// "trusted", "verified" or "changed".
std::string_view trust_text(TrustState s);

// Written with every key, null for an absent colour or user name.
struct PersonView {
  std::string user_id;
  std::string name;
  std::optional<std::string> color;
  TrustState trust = TrustState::trusted;
  bool me = false;
  std::optional<std::string> username;
  bool operator==(const PersonView&) const = default;
};

// The keys of `response` as the user's own record, to verify under `user_id`.
UserKeysDto user_keys_of(std::string_view user_id, const UserKeysResponse& response);

template <>
struct Field<TrustState> {
  static constexpr std::string_view expecting = "a trust state";
  static void write(TrustState v, std::string& out) { json::write_string(trust_text(v), out); }
  static json::Value value(TrustState v) { return trust_text(v); }
};

template <>
struct Members<UserKeysDto> {
  static constexpr std::string_view name = "UserKeysDto";
  static auto members() {
    using K = UserKeysDto;
    return std::tuple{req("id", &K::id), req("signPub", &K::sign_pub), req("boxPub", &K::box_pub),
                      req("selfSig", &K::self_sig)};
  }
};

template <>
struct Members<UserKeysResponse> {
  static constexpr std::string_view name = "UserKeysResponse";
  static auto members() {
    using K = UserKeysResponse;
    return std::tuple{req("signPub", &K::sign_pub), req("boxPub", &K::box_pub), req("selfSig", &K::self_sig),
                      def("devices", &K::devices), opt("username", &K::username)};
  }
};

template <>
struct Members<UserLookupResponse> {
  static constexpr std::string_view name = "UserLookupResponse";
  static auto members() {
    return std::tuple{req("userId", &UserLookupResponse::user_id), req("keys", &UserLookupResponse::keys)};
  }
};

template <>
struct Members<PersonView> {
  static constexpr std::string_view name = "PersonView";
  static auto members() {
    using P = PersonView;
    return std::tuple{req("userId", &P::user_id), req("name", &P::name),   opt_null("color", &P::color),
                      req("trust", &P::trust),    req("me", &P::me),       opt_null("username", &P::username)};
  }
};

PW_PROTO_EXTERN(UserKeysDto);
PW_PROTO_EXTERN(UserKeysResponse);
PW_PROTO_EXTERN(UserLookupResponse);
PW_PROTO_EXTERN_WRITER(PersonView);

}  // namespace plumwick::proto
