/*
 * Implements the workspace's key storage over the key_store table, whose rows hold a kind, a
 * reference, a version and sealed bytes. The bytes are stored and returned still sealed; nothing
 * here opens them. Single and batched writes bind the same four columns in the same order.
 */
#include "engine/store/key_store.h"

#include "engine/crypto/primitives.h"
#include "engine/store/row_batches.h"

namespace plumwick::store {

namespace {

// Wraps a pointer and a length, so the sealed bytes must stay alive until the statement has run.
Blob blob_of(const crypto::Bytes& bytes) { return Blob{{bytes.data(), bytes.size()}}; }

}  // namespace

Result<void> WorkspaceKeyStore::in_savepoint(const std::function<Result<void>()>& body) {
  // The store:: prefix is needed: the bare name would find this member function first.
  return store::in_savepoint(db_, body);
}

Result<void> WorkspaceKeyStore::delete_kind(std::string_view kind) {
  return db_.run("DELETE FROM key_store WHERE kind = ?1", kind);
}

Result<void> WorkspaceKeyStore::insert(const crypto::KeyStoreRow& row) {
  // A plain INSERT, so a row that clashes with an existing key is an error here, where
  // insert_or_replace would overwrite it.
  return db_.run("INSERT INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)", row.kind, row.ref, row.ver,
                 blob_of(row.sealed));
}

Result<void> WorkspaceKeyStore::insert_or_replace(const crypto::KeyStoreRow& row) {
  return db_.run("INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)", row.kind, row.ref,
                 row.ver, blob_of(row.sealed));
}

Result<void> WorkspaceKeyStore::insert_or_replace_all(const std::vector<crypto::KeyStoreRow>& rows) {
  return write_rows(db_, "INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES ", "(?, ?, ?, ?)", 4,
                    rows.size(), [&](Query& q, int first, std::size_t i) -> Result<void> {
                      const crypto::KeyStoreRow& row = rows[i];
                      PW_TRY(q.bind(first, row.kind));
                      PW_TRY(q.bind(first + 1, row.ref));
                      PW_TRY(q.bind(first + 2, row.ver));
                      return q.bind(first + 3, blob_of(row.sealed));
                    });
}

Result<std::optional<crypto::KeyStoreRow>> WorkspaceKeyStore::first_of_kind(std::string_view kind) {
  // With no ORDER BY, which row comes back is unspecified when the kind has several.
  Query q = PW_TRY(db_.prepare("SELECT ref, ver, sealed FROM key_store WHERE kind = ?1 LIMIT 1"));
  PW_TRY(q.bind(1, kind));
  // No row is a success holding an empty optional, which callers can tell from a failed read or an
  // unreadable row, both errors.
  if (!PW_TRY(q.step())) return std::optional<crypto::KeyStoreRow>();
  Row r = q.row();
  crypto::KeyStoreRow k;
  k.kind = std::string(kind);
  k.ref = r.text(0);
  k.ver = r.integer(1);
  k.sealed = r.blob(2);
  if (!r.ok()) return err("fila de " + std::string(kind) + " ilegible en key_store");
  return std::optional<crypto::KeyStoreRow>(std::move(k));
}

Result<std::vector<crypto::KeyStoreRow>> WorkspaceKeyStore::key_rows() {
  // Rows of other kinds, such as the "invite" secrets, are left out.
  Query q = PW_TRY(db_.prepare("SELECT kind, ref, ver, sealed FROM key_store WHERE kind = 'space' OR kind = 'doc'"));
  std::vector<crypto::KeyStoreRow> out;
  while (true) {
    auto has = q.step();
    if (!has) {
      // A failure part-way keeps the rows read so far.
      if (out.empty()) return std::unexpected(has.error());
      break;
    }
    if (!*has) break;
    Row r = q.row();
    crypto::KeyStoreRow k;
    k.kind = r.text(0);
    k.ref = r.text(1);
    k.ver = r.integer(2);
    k.sealed = r.blob(3);
    // An unreadable row is skipped and the rest are still returned.
    if (r.ok()) out.push_back(std::move(k));
  }
  return out;
}

// Only generates the 32 random bytes; keeping them is up to the caller.
crypto::Key32 new_local_key() { return crypto::random_secret<32>(); }

}  // namespace plumwick::store
