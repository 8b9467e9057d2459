// The signing public key this device trusts for a user: its own key for its
// own user id, otherwise the key pinned on first use ("sync2.tofu.{user}" in
// the account's key-value table), or nothing.
//
// The lookup locks the account's repository for its one read, so it must
// never be called while that lock is held (the lock does not re-enter).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::crypto {

// The account repository's key-value table. Each call takes the repository
// lock for that one read or write and releases it before returning; keys are
// given whole ("sync2." included).
class RepoKv {
 public:
  virtual ~RepoKv() = default;
  // Nothing when the key is absent or the read fails.
  virtual std::optional<std::string> kv_get(std::string_view key) = 0;
  virtual Result<void> kv_put(std::string_view key, std::string_view value) = 0;
};

// What the lookup reads of an account's sync state.
struct TeamContext {
  std::string own_user_id;
  std::string own_sign_pub;  // standard base64
  RepoKv* repo = nullptr;
};

inline constexpr std::string_view kSyncKvPrefix = "sync2.";

namespace kv {
std::optional<std::string> trusted_key(const TeamContext& context, std::string_view user_id);
}  // namespace kv

}  // namespace plumwick::crypto
