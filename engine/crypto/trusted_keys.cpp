/*
 * Finds the signing key on record for a user, from the context for the own user and from the repo
 * for others.
 */
#include "engine/crypto/trusted_keys.h"

namespace plumwick::crypto::kv {

std::optional<std::string> trusted_key(const TeamContext& context, std::string_view user_id) {
  // Answered first, so it needs no repo and no stored entry can override it.
  if (user_id == context.own_user_id) return context.own_sign_pub;
  if (context.repo == nullptr) return std::nullopt;
  std::string key(kSyncKvPrefix);
  key += "tofu.";
  key += user_id;
  return context.repo->kv_get(key);
}

}  // namespace plumwick::crypto::kv
