// What the document push and the server history need of one account: the
// workspace under its lock, the transport with the bearer token, this
// device's signing identity, the account's key cache (the one the pull
// fills), and the lookups that check who signed what. Built from the sync
// context for each step (account_view.h); tests build one over a
// repository of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/change_seal.h"
#include "engine/sync/keys/key_cache.h"

namespace plumwick::account {
class AccountStore;
}
namespace plumwick::transport {
class Transport;
}

namespace plumwick::sync::docs {

struct DocsAccount {
  account::AccountStore* store = nullptr;
  transport::Transport* transport = nullptr;
  std::function<std::string()> token;
  std::string user_id;
  std::shared_ptr<const crypto::SigningIdentity> identity;
  std::shared_ptr<KeyCache> keys;
  // The trusted signing key of a user (only the own user's by default) and
  // the accepted certificate of a device.
  crypto::SignerLookup signer;
  std::function<std::optional<crypto::DeviceCertDto>(std::string_view device)> cert;
  // One informational line of the sync log.
  std::function<void(std::string_view)> log;
  // Keeps alive what the lookups above refer to.
  std::shared_ptr<const void> hold;

  crypto::DocKeyLookup doc_key_lookup() const {
    return [cache = keys](std::string_view doc, std::int64_t kv) { return cache->doc_key(doc, kv); };
  }
  void note(std::string_view line) const {
    if (log) log(line);
  }
};

}  // namespace plumwick::sync::docs
