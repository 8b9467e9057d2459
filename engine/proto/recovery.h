// Recovery records: the account root secret sealed under the recovery phrase
// (`RecoveryBlob`, whose `version` defaults to 1, the previous generation's
// format) and the answer of the look-up before an enrolment by phrase. The
// reader checks JSON types only; ranges and base64 are checked on opening.
#pragma once

#include <optional>
#include <string>

#include "engine/crypto/records.h"
#include "engine/proto/codec.h"
#include "engine/proto/users.h"

namespace plumwick::proto {

using crypto::RecoveryBlob;

struct RecoveryFetchResponse {
  RecoveryBlob recovery;
  UserKeysDto user;
  std::optional<std::string> legacy_vault_id;
  bool operator==(const RecoveryFetchResponse&) const = default;
};

template <>
struct Members<RecoveryBlob> {
  static constexpr std::string_view name = "RecoveryBlob";
  static auto members() {
    using B = RecoveryBlob;
    return std::tuple{def("version", &B::version, std::int64_t{1}),
                      req("salt", &B::salt),
                      req("memoryKiB", &B::memory_kib),
                      req("iterations", &B::iterations),
                      req("parallelism", &B::parallelism),
                      req("nonce", &B::nonce),
                      req("wrappedKey", &B::wrapped_key)};
  }
};

template <>
struct Members<RecoveryFetchResponse> {
  static constexpr std::string_view name = "RecoveryFetchResponse";
  static auto members() {
    using R = RecoveryFetchResponse;
    return std::tuple{req("recovery", &R::recovery), req("user", &R::user),
                      opt("legacyVaultId", &R::legacy_vault_id)};
  }
};

PW_PROTO_EXTERN(RecoveryBlob);
PW_PROTO_EXTERN(RecoveryFetchResponse);

}  // namespace plumwick::proto
