// Recovery blobs: the account root secret sealed with AES-256-GCM under a
// key stretched from the recovery phrase with Argon2id. The phrase itself
// (pairing.h) never leaves the machine.
//
// Each of these runs Argon2 over 64 MiB or more: on the asynchronous runtime
// use the blocking-pool forms of blocking.h.
#pragma once

#include <optional>
#include <string_view>

#include "engine/crypto/argon2.h"
#include "engine/crypto/error.h"
#include "engine/crypto/records.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

// The parameters of new blobs and the ranges accepted when opening one.
inline constexpr Argon2Params kRecoveryArgon2{65536, 3, 1};
inline constexpr std::int64_t kRecoveryMinMemoryKib = 8192, kRecoveryMaxMemoryKib = 1048576;
inline constexpr std::int64_t kRecoveryMaxIterations = 20, kRecoveryMaxParallelism = 8;

// A version-2 blob of `ars` for the account `user_id`.
CryptoResult<RecoveryBlob> recovery_seal(ByteView ars, std::string_view phrase,
                                         std::string_view user_id);

// The sealed bytes. Checks, in order: the Argon2 ranges ("unreasonable Argon2
// parameters", before any work), the version, the phrase, the salt, the
// stretch, the nonce and wrapped key, the tag.
CryptoResult<SecretBytes> recovery_open(const RecoveryBlob& blob, std::string_view phrase,
                                        std::string_view user_id,
                                        std::optional<std::string_view> legacy_vault_id);

// The error of opening a version-1 blob without its vault id.
CryptoError err_v1_needs_vault_id();

// True exactly when the blob opens to the 32 bytes `ars`; any failure is false.
bool recovery_check(const RecoveryBlob& blob, std::string_view phrase, std::string_view user_id,
                    std::optional<std::string_view> legacy_vault_id, ByteView ars);

}  // namespace plumwick::crypto
