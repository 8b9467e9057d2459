// Each account folder's local key: 32 random bytes that seal the secrets the
// workspace database keeps. With the system keyring on, the key lives in the
// keyring and the folder holds "lk.ref" naming the entry; otherwise (or when
// the keyring refuses it) the folder holds "lk.key" (the 32 bytes, mode 0600).
// A folder that already has a database never gets a new key.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::app {

// The system keyring, by entry name ("lk/ID").
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The keyring's display name; none when it is switched off.
  virtual std::optional<std::string> name() const = 0;
  // The secret, none when there is no such entry.
  virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
  virtual Result<void> set(std::string_view entry, std::string_view secret) = 0;
  // True when an entry was deleted.
  virtual Result<bool> remove(std::string_view entry) = 0;
};

// The keyring switched off: no name, get and set fail with "keyring disabled".
class DisabledKeyStore final : public KeyStore {
 public:
  std::optional<std::string> name() const override { return std::nullopt; }
  Result<std::optional<std::string>> get(std::string_view) override { return err("keyring disabled"); }
  Result<void> set(std::string_view, std::string_view) override { return err("keyring disabled"); }
  Result<bool> remove(std::string_view) override { return false; }
};

// An in-memory keyring for tests, with switches for the failures that matter.
class MemoryKeyStore final : public KeyStore {
 public:
  std::optional<std::string> name() const override { return "Memory"; }
  Result<std::optional<std::string>> get(std::string_view entry) override;
  Result<void> set(std::string_view entry, std::string_view secret) override;
  Result<bool> remove(std::string_view entry) override;

  std::map<std::string, std::string, std::less<>> entries;
  std::optional<std::string> fail_get;  // get fails with this text
  std::optional<std::string> fail_set;  // set fails with this text
  bool drop_writes = false;             // set answers success but keeps nothing
};

namespace keyring {
// False when PLUMWICK_KEYRING is "off" in any case (exactly; nothing trimmed).
bool enabled();
}  // namespace keyring

namespace local_key {

// Error codes callers tell apart (the account is then shown as waiting).
inline constexpr const char* kNoAnswer = "keyring_no_answer";  // the keyring did not answer
inline constexpr const char* kGone = "key_gone";               // the entry is no longer there
inline constexpr const char* kBadRef = "bad_ref";              // "lk.ref" without a usable id

struct Found {
  crypto::Key32 key;
  std::optional<std::string> ref_id;  // set when the key came from the keyring
};

// A whole file of secret bytes, read straight into memory that is wiped when
// released (no stream buffer or growing string keeps a copy).
Result<crypto::SecretBytes> read_secret_file(const std::filesystem::path& path);

std::optional<std::string> read_ref_id(const std::filesystem::path& folder);
std::optional<crypto::Key32> read_key_file(const std::filesystem::path& folder);
Result<void> write_ref(const std::filesystem::path& folder, std::string_view ref_id,
                       std::string_view store_name);
// The key from the keyring or the key file; none when the folder has neither.
Result<std::optional<Found>> lookup(const std::filesystem::path& folder, KeyStore& store);
// The folder's key, made (and stored) when the folder is new.
Result<crypto::Key32> get_or_create(const std::filesystem::path& folder, KeyStore& store);

}  // namespace local_key
}  // namespace plumwick::app
