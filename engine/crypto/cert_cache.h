// The certificates of devices this account has accepted: an in-memory map
// (device id -> certificate) under its own mutex, backed by one key-value row
// per device ("sync2.cert.{device}", the certificate's compact JSON).
//
// A certificate enters only after it verifies under the user key this
// account trusts for its user, and never replaces a cached certificate of
// the same device that names another user. The map's mutex and the
// repository lock are never held together, and the trusted-key lookup (which
// takes the repository lock) runs before either is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/account.h"
#include "engine/crypto/trusted_keys.h"

namespace plumwick::crypto {

// The compact JSON of a certificate: {"u","d","sp","n","p","t","sig"}.
std::string device_cert_json(const DeviceCertDto& cert);
// Reads a certificate record (object or array form; only white space may
// follow it).
Result<DeviceCertDto> parse_device_cert(std::string_view text);

class DeviceCertCache {
 public:
  // The trusted key of a user (kv::trusted_key of the account's context).
  using TrustedKey = std::function<std::optional<std::string>(std::string_view user_id)>;

  DeviceCertCache(RepoKv& repo, TrustedKey trusted_key);

  // Stores the certificates of `user_id` that name that user, verify under
  // its trusted key and differ from the cached one; returns how many were
  // written. Nothing is stored for a user without a trusted key.
  std::size_t store_device_certs(std::string_view user_id,
                                 const std::vector<DeviceCertDto>& certs);

  // The cached certificate of a device: the map first, then its row.
  std::optional<DeviceCertDto> get(std::string_view device_id);

 private:
  RepoKv& repo_;
  TrustedKey trusted_key_;
  std::mutex mutex_;
  std::map<std::string, DeviceCertDto, std::less<>> certs_;
};

}  // namespace plumwick::crypto
