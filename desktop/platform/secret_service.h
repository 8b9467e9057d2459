// The system keyring on Linux: the freedesktop Secret Service through
// libsecret. Each call runs on a worker thread with a time-out, so a locked
// or absent keyring never holds up start-up; a time-out is a "no answer".
#pragma once

#include <chrono>
#include <memory>

#include "engine/app/local_key.h"

namespace plumwick::desktop::platform {

class SecretServiceStore final : public app::KeyStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {}
  // "Secret Service"
  std::optional<std::string> name() const override;
  // Entries are stored under the attribute target = "Plumwick/" + entry.
  Result<std::optional<std::string>> get(std::string_view entry) override;
  Result<void> set(std::string_view entry, std::string_view secret) override;
  Result<bool> remove(std::string_view entry) override;

 private:
  std::chrono::milliseconds timeout_;
};

// The Secret Service, or the switched-off store when PLUMWICK_KEYRING is "off".
std::unique_ptr<app::KeyStore> system_key_store();

}  // namespace plumwick::desktop::platform
