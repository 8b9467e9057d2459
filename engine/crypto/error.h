// The error value of every cryptographic operation: a kind and a message.
//
// The message never holds secret material. `display()` is what callers log or
// pass on ("authentication failed: bad encoding"); a CryptoError converts to
// the project's `Error` with that text and the kind as its code, so PW_TRY
// works across the boundary and the kind survives it.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::crypto {

enum class CryptoErrorKind {
  Auth,            // opening or decoding failed
  Signature,       // a signature did not verify
  KeyUnavailable,  // a needed key is not held
  Invalid,         // a value of the wrong size or form was given
};

struct CryptoError {
  CryptoErrorKind kind = CryptoErrorKind::Invalid;
  std::string message;

  // "authentication failed: {}", "bad signature: {}", "key unavailable: {}",
  // "invalid: {}".
  std::string display() const;
  // The kind's name with the message: Auth("bad encoding").
  std::string debug() const;

  // "auth", "signature", "key_unavailable" or "invalid".
  std::string_view code() const;

  operator Error() const { return Error(std::string(code()), display()); }  // NOLINT: implicit on purpose
  bool operator==(const CryptoError&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const CryptoError& e) {
    return os << e.debug();
  }
};

template <class T>
using CryptoResult = Checked<T, CryptoError>;

inline std::unexpected<CryptoError> crypto_err(CryptoErrorKind kind, std::string message) {
  return std::unexpected(CryptoError{kind, std::move(message)});
}
inline std::unexpected<CryptoError> auth_err(std::string message) {
  return crypto_err(CryptoErrorKind::Auth, std::move(message));
}
inline std::unexpected<CryptoError> invalid_err(std::string message) {
  return crypto_err(CryptoErrorKind::Invalid, std::move(message));
}

}  // namespace plumwick::crypto
