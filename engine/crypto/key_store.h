// The local key store: the account's secrets (its credentials with the
// account root secret and the device seed, received space and document
// keys) kept in the key_store table of the workspace database, each row
// sealed under the device's local key.
//
// A row's sealed value is AES-256-GCM under the local key with the AAD
// "plumwick/v2/local|{kind}|{ref}|{ver}", so a value copied to another row
// does not open. The workspace store owns the table and plugs its connection
// in through `KeyStoreTable`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/crypto/error.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

inline constexpr std::string_view kNoLocalKey = "sin llave local";

// "{kind}|{ref}|{ver}".
std::string row_context(std::string_view kind, std::string_view ref, std::int64_t ver);

Bytes seal_local(const Key32& local_key, ByteView plaintext, std::string_view context);
// "sealed data too short" below 28 bytes, else the errors of aead_open.
CryptoResult<SecretBytes> open_local(const Key32& local_key, ByteView sealed,
                                     std::string_view context);

struct KeyStoreRow {
  std::string kind;
  std::string ref;
  std::int64_t ver = 0;
  Bytes sealed;
};

// What the key store needs of the workspace database: the account's
// connection and local key, under the repository lock.
class KeyStoreTable {
 public:
  virtual ~KeyStoreTable() = default;

  // The local key held by the repository, or null.
  virtual const Key32* local_key() const = 0;
  // Runs `body` inside "SAVEPOINT w": "RELEASE w" when it succeeds,
  // "ROLLBACK TO w; RELEASE w" when it fails (its error is returned).
  virtual Result<void> in_savepoint(const std::function<Result<void>()>& body) = 0;
  // "DELETE FROM key_store WHERE kind = ?1".
  virtual Result<void> delete_kind(std::string_view kind) = 0;
  // "INSERT INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)".
  virtual Result<void> insert(const KeyStoreRow& row) = 0;
  // "INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)".
  virtual Result<void> insert_or_replace(const KeyStoreRow& row) = 0;
  // Each of `rows` as insert_or_replace writes it, in order; a table may
  // write them in fewer statements. The first failure ends it.
  virtual Result<void> insert_or_replace_all(const std::vector<KeyStoreRow>& rows);
  // "SELECT ref, ver, sealed FROM key_store WHERE kind = ?1 LIMIT 1".
  virtual Result<std::optional<KeyStoreRow>> first_of_kind(std::string_view kind) = 0;
  // "SELECT kind, ref, ver, sealed FROM key_store WHERE kind = 'space' OR kind = 'doc'".
  virtual Result<std::vector<KeyStoreRow>> key_rows() = 0;
};

// Stores the credentials row (kind "account", ref "me", ver 0) from the
// compact JSON of the account credentials. The old row is deleted and the
// new one inserted inside one savepoint, so a failed insert keeps the old
// row.
Result<void> key_store_save_me(KeyStoreTable& table, const SecretBytes& credentials_json);

// A key row to store: kind "space" or "doc", the space or document id, the
// key's epoch or version, and the plaintext.
struct KeyRowInput {
  std::string kind;
  std::string ref;
  std::int64_t ver = 0;
  SecretBytes plaintext;
};
// All rows or none, sealed on up to `threads` threads.
Result<void> key_store_put(KeyStoreTable& table, const std::vector<KeyRowInput>& rows, unsigned threads = 1);

// The opened credentials JSON, or none when there is no credentials row
// (known without the local key). A row that does not open fails with
// "credenciales: " and the cause.
Result<std::optional<SecretBytes>> key_store_load_me(KeyStoreTable& table);

struct OpenedKeyRow {
  std::string kind;
  std::string ref;
  std::int64_t ver = 0;
  SecretBytes plaintext;
};
struct SkippedKeyRow {
  std::string kind;
  std::string ref;
  std::int64_t ver = 0;
  CryptoError error;  // holds no secret; the caller logs it and goes on
};
struct LoadedKeyRows {
  std::vector<OpenedKeyRow> opened;
  std::vector<SkippedKeyRow> skipped;
};
// Every space and document key row, opened; rows that do not open are
// listed apart.
Result<LoadedKeyRows> key_store_load_keys(KeyStoreTable& table);

}  // namespace plumwick::crypto
