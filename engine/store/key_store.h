// Rows of the key store: secrets sealed under the account's local key, by
// kind ('account', 'space', 'doc', 'invite'), reference and version.
//
// The store keeps the rows; sealing and opening them (AES-256-GCM under the
// local key, with the row's label as associated data) belong to the
// cryptography code. The local key itself never enters the database.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/sqlite.h"

namespace plumwick::store {

struct KeyRow {
  std::string kind;
  std::string ref;
  std::int64_t ver = 0;
  Bytes sealed;
};

// The label a row is sealed under: kind, ref and ver joined by "|".
std::string key_label(std::string_view kind, std::string_view ref, std::int64_t ver);

// The account's credentials row ('account'); none when there is none. A
// database failure or a row of the wrong types is an error.
Result<std::optional<KeyRow>> account_key_row(Db& db);
// Replaces the account's credentials row ('account', 'me', 0). The old rows
// are deleted and the new one inserted in one savepoint, so a failed insert
// keeps the only local copy of the credentials.
Result<void> save_account_key_row(Db& db, const Bytes& sealed);
// Every 'space' and 'doc' row; unreadable rows are skipped.
std::vector<KeyRow> local_key_rows(Db& db);
// Inserts or replaces rows of the same (kind, ref, ver), all in one savepoint.
Result<void> put_key_rows(Db& db, const std::vector<KeyRow>& rows);

// A new 32-byte local key from the system's secure random generator. The
// bytes are wiped when the value goes away and never printed.
class LocalKey {
 public:
  static constexpr std::size_t kSize = 32;
  static LocalKey generate();
  explicit LocalKey(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  LocalKey(const LocalKey&) = default;
  LocalKey& operator=(const LocalKey&) = default;
  ~LocalKey();

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
  bool operator==(const LocalKey& other) const;

 private:
  LocalKey() = default;
  std::array<std::uint8_t, kSize> bytes_{};
};
inline LocalKey new_local_key() { return LocalKey::generate(); }

}  // namespace plumwick::store
