// Account creation and enrolment: the first or a further device announced to
// the server, the bodies that create an account, look up a recovery blob and
// enrol a device, the token answer, and the one-time enrolment code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/proto/codec.h"
#include "engine/proto/device_cert.h"
#include "engine/proto/recovery.h"
#include "engine/proto/users.h"

namespace plumwick::proto {

// Carried by both account creation and enrolment, so a change to its members alters both request
// bodies.
struct NewDeviceDto {
  std::string id;  // the certificate's d
  std::string name;
  std::string platform;
  // Not optional here, unlike in DeviceUpdateRequest: a device is announced together with its
  // certificate.
  DeviceCertDto cert;
  bool operator==(const NewDeviceDto&) const = default;
};

// The type itself accepts any mix of bootstrap code and invitation, including none; whoever fills
// it must choose.
struct CreateAccountRequest {
  std::optional<std::string> bootstrap_code;
  std::optional<std::string> invite_id;
  // A different alphabet from the URL-safe base64 of `ars` and `device_seed` in
  // AccountCredentials, so the two encoders are not interchangeable.
  std::optional<std::string> invite_auth;  // standard base64
  UserKeysDto user;
  NewDeviceDto device;
  std::optional<RecoveryBlob> recovery;
  // Defaulted, so it needs an equality operator on UserKeysDto, NewDeviceDto and RecoveryBlob;
  // without one of them it would be deleted.
  bool operator==(const CreateAccountRequest&) const = default;
};

// Only the token is required. Test both ids for presence before use.
struct TokenResponse {
  std::string token;
  std::optional<std::string> user_id;
  std::optional<std::string> device_id;
  bool operator==(const TokenResponse&) const = default;
};

// Carries the same user id and code pair as EnrollLookupRequest, plus the device to enrol.
struct EnrollDeviceRequest {
  std::string user_id;
  std::string code;
  NewDeviceDto device;
  bool operator==(const EnrollDeviceRequest&) const = default;
};

struct EnrollLookupRequest {
  std::string user_id;
  std::string code;
  bool operator==(const EnrollLookupRequest&) const = default;
};

struct EnrollCodeResponseV2 {
  std::string code;
  // The 0 is only the value of a freshly built object; the member table lists `expiresAt` as
  // required, not as defaulted.
  std::int64_t expires_at = 0;
  bool operator==(const EnrollCodeResponseV2&) const = default;
};

// Ties each JSON key to a field. The key strings are the wire format: a C++ field can be renamed
// freely, a key cannot.
template <>
struct Members<NewDeviceDto> {
  static constexpr std::string_view name = "NewDeviceDto";
  static auto members() {
    using D = NewDeviceDto;
    return std::tuple{req("id", &D::id), req("name", &D::name), req("platform", &D::platform), req("cert", &D::cert)};
  }
};

template <>
struct Members<CreateAccountRequest> {
  static constexpr std::string_view name = "CreateAccountRequest";
  // With no code the body holds "bootstrapCode":null, but with no recovery blob the `recovery` key
  // is left out, since it uses `opt` and not `opt_null`.
  static auto members() {
    using R = CreateAccountRequest;
    // The code and the invitation are written as null when absent.
    return std::tuple{opt_null("bootstrapCode", &R::bootstrap_code), opt_null("inviteId", &R::invite_id),
                      opt_null("inviteAuth", &R::invite_auth),       req("user", &R::user),
                      req("device", &R::device),                opt("recovery", &R::recovery)};
  }
};

template <>
struct Members<TokenResponse> {
  static constexpr std::string_view name = "TokenResponse";
  static auto members() {
    return std::tuple{req("token", &TokenResponse::token), opt("userId", &TokenResponse::user_id),
                      opt("deviceId", &TokenResponse::device_id)};
  }
};

template <>
struct Members<EnrollDeviceRequest> {
  static constexpr std::string_view name = "EnrollDeviceRequest";
  static auto members() {
    return std::tuple{req("userId", &EnrollDeviceRequest::user_id), req("code", &EnrollDeviceRequest::code),
                      req("device", &EnrollDeviceRequest::device)};
  }
};

template <>
struct Members<EnrollLookupRequest> {
  static constexpr std::string_view name = "EnrollLookupRequest";
  static auto members() {
    return std::tuple{req("userId", &EnrollLookupRequest::user_id), req("code", &EnrollLookupRequest::code)};
  }
};

template <>
struct Members<EnrollCodeResponseV2> {
  static constexpr std::string_view name = "EnrollCodeResponseV2";
  static auto members() {
    return std::tuple{req("code", &EnrollCodeResponseV2::code), req("expiresAt", &EnrollCodeResponseV2::expires_at)};
  }
};

// Every record here has its PW_PROTO_INSTANTIATE partner in enrolment.cpp; a new record needs a
// line in both places, and its Members specialisation must come before this point.
PW_PROTO_EXTERN(NewDeviceDto);
PW_PROTO_EXTERN(CreateAccountRequest);
PW_PROTO_EXTERN(TokenResponse);
PW_PROTO_EXTERN(EnrollDeviceRequest);
PW_PROTO_EXTERN(EnrollLookupRequest);
PW_PROTO_EXTERN(EnrollCodeResponseV2);

}  // namespace plumwick::proto
