// Rows of the key store: secrets sealed under the account's local key, by
// kind ('account', 'space', 'doc', 'invite'), reference and version.
//
// The store keeps the rows; sealing and opening them belong to the
// cryptography code (engine/crypto/key_store.h), which reaches the table
// through `WorkspaceKeyStore`. The local key itself never enters the
// database.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/crypto/key_store.h"
#include "engine/crypto/secret.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

// The key store table of one workspace connection, with the local key the
// repository holds (or none).
class WorkspaceKeyStore final : public crypto::KeyStoreTable {
 public:
  WorkspaceKeyStore(Db& db, const crypto::Key32* local_key) : db_(db), local_key_(local_key) {}

  const crypto::Key32* local_key() const override { return local_key_; }
  Result<void> in_savepoint(const std::function<Result<void>()>& body) override;
  Result<void> delete_kind(std::string_view kind) override;
  Result<void> insert(const crypto::KeyStoreRow& row) override;
  Result<void> insert_or_replace(const crypto::KeyStoreRow& row) override;
  // In statements of many rows each (row_batches.h).
  Result<void> insert_or_replace_all(const std::vector<crypto::KeyStoreRow>& rows) override;
  // A database failure or a row of the wrong types is an error.
  Result<std::optional<crypto::KeyStoreRow>> first_of_kind(std::string_view kind) override;
  // Rows that do not read with the expected types are skipped.
  Result<std::vector<crypto::KeyStoreRow>> key_rows() override;

 private:
  Db& db_;
  const crypto::Key32* local_key_;
};

// A new 32-byte local key from the system's secure random generator.
crypto::Key32 new_local_key();

}  // namespace plumwick::store
