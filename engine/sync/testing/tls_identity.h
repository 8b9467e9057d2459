// The test server's TLS identity: a P-256 key and a certificate for
// 127.0.0.1 and localhost, either self-signed (clients pin its fingerprint)
// or signed by a throw-away test authority whose certificate is written out
// so that clients can trust it as a root.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

struct x509_st;

namespace plumwick::sync_test {

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
  std::string fingerprint;  // SHA-256 of the certificate's DER, 64 lower-case hex digits
};

// SHA-256 of the certificate's DER in lower-case hex: the pin text.
std::string fingerprint_of(x509_st* cert);

// A new self-signed identity; `expired`: its validity ended a day ago.
Result<TlsIdentity> make_self_signed(bool expired = false);

// The identity kept as PEM texts (a restarted server keeps its pin).
Result<TlsIdentity> identity_from_pem(const std::string& cert_pem, const std::string& key_pem);

// A new test authority and an identity signed by it; the authority's
// certificate is written to `dir`/ca.pem (the folder is made when missing).
Result<TlsIdentity> make_ca_signed(const std::filesystem::path& dir);

}  // namespace plumwick::sync_test
