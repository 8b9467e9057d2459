/*
 * Renders a CryptoError in three ways, each by a switch over its kind: text for people, a stable
 * code, and a debug form.
 */
#include "engine/crypto/error.h"

namespace plumwick::crypto {

std::string CryptoError::display() const {
  switch (kind) {
    case CryptoErrorKind::Auth: return "authentication failed: " + message;
    case CryptoErrorKind::Signature: return "bad signature: " + message;
    case CryptoErrorKind::KeyUnavailable: return "key unavailable: " + message;
    case CryptoErrorKind::Invalid: return "invalid: " + message;
  }
  // Reached only when `kind` holds none of the enumerators. With no default label in the switch, a
  // compiler can warn when a new enumerator lacks a case.
  return message;
}

std::string_view CryptoError::code() const {
  switch (kind) {
    case CryptoErrorKind::Auth: return "auth";
    case CryptoErrorKind::Signature: return "signature";
    case CryptoErrorKind::KeyUnavailable: return "key_unavailable";
    case CryptoErrorKind::Invalid: return "invalid";
  }
  return "invalid";
}

std::string CryptoError::debug() const {
  // A kind outside the enumerators keeps this name, in line with the fallback of code().
  const char* name = "Invalid";
  switch (kind) {
    case CryptoErrorKind::Auth: name = "Auth"; break;
    case CryptoErrorKind::Signature: name = "Signature"; break;
    case CryptoErrorKind::KeyUnavailable: name = "KeyUnavailable"; break;
    case CryptoErrorKind::Invalid: name = "Invalid"; break;
  }
  return std::string(name) + "(\"" + message + "\")";
}

}  // namespace plumwick::crypto
