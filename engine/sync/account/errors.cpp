/*
 * Maps cryptographic failures to sync errors and tests errors by code; has_code matches refusals
 * made locally with refuse as well as the server's own.
 */
#include "engine/sync/account/errors.h"

namespace plumwick::account {

std::unexpected<SyncError> from_crypto(const crypto::CryptoError& e) {
  if (e.kind == crypto::CryptoErrorKind::KeyUnavailable) return std::unexpected(SyncError::key_unavailable(e.message));
  return refuse("tampered", e.display());
}

bool has_code(const SyncError& e, std::string_view code) {
  return e.kind() == SyncError::Kind::server && e.code() == code;
}

}  // namespace plumwick::account
