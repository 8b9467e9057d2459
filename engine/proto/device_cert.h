// The device certificate record {u, d, sp, n, p, t, sig}: the account's
// signed statement that key `sp` is device `d` of user `u`. The text that
// `sig` covers is crypto::device_cert_text: "plumwick/v2/cert|" and the
// compact object of the first six members.
#pragma once

#include "engine/crypto/records.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

using crypto::DeviceCertDto;

template <>
struct Members<DeviceCertDto> {
  static constexpr std::string_view name = "DeviceCertDto";
  static auto members() {
    using C = DeviceCertDto;
    return std::tuple{req("u", &C::u), req("d", &C::d), req("sp", &C::sp), req("n", &C::n),
                      req("p", &C::p), req("t", &C::t), req("sig", &C::sig)};
  }
};

PW_PROTO_EXTERN(DeviceCertDto);

}  // namespace plumwick::proto
