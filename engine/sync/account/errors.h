// The errors of the account operations: `SyncError` values, and the
// conversions the operations share.
#pragma once

#include <string>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::account {

using transport::SyncError;
using transport::SyncResult;

inline constexpr std::string_view kLogTarget = "plumwick_engine::sync::account";

// A refusal of the account code: a server-kind error with its own code.
inline std::unexpected<SyncError> refuse(std::string code, std::string message) {
  return std::unexpected(SyncError::server(std::move(code), std::move(message)));
}
// A local failure (storage, a blocking job) with its text.
inline std::unexpected<SyncError> other(std::string text) {
  return std::unexpected(SyncError::internal(std::move(text)));
}
// A cryptographic failure: "key unavailable" keeps its kind, every other is
// "tampered" with the shown text.
std::unexpected<SyncError> from_crypto(const crypto::CryptoError& e);
// True for a server-kind error with this code.
bool has_code(const SyncError& e, std::string_view code);

}  // namespace plumwick::account
