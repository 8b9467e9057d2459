/*
 * Turns secret plaintexts into sealed table rows and back. The writers fetch the local key first,
 * seal everything in memory and only then enter the savepoint, so a missing key or a failed seal
 * leaves the table untouched. The readers rebuild the additional data from each row's own columns,
 * so writer and reader must build that text identically. A row that does not open ends the
 * credentials load with an error, while the key load lists it and goes on.
 */
#include "engine/crypto/key_store.h"

#include <array>
#include <atomic>
#include <exception>

#include "common/panic.h"
#include "common/parallel.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

// The context "doc|d1|4" becomes "plumwick/v2/local|doc|d1|4". Rows already stored open only under
// this exact text, so changing the label or a separator makes them unreadable.
std::string local_aad(std::string_view context) { return label_text("plumwick/v2/local", {context}); }

}  // namespace

std::string row_context(std::string_view kind, std::string_view ref, std::int64_t ver) {
  return std::string(kind) + "|" + std::string(ref) + "|" + std::to_string(ver);
}

Bytes seal_local(const Key32& local_key, ByteView plaintext, std::string_view context) {
  // The result is 28 bytes longer than the plaintext: the nonce in front and the tag behind.
  // open_local relies on that layout.
  return seal_random_nonce(local_key.bytes(), as_bytes(local_aad(context)), plaintext);
}

CryptoResult<SecretBytes> open_local(const Key32& local_key, ByteView sealed,
                                     std::string_view context) {
  return open_sealed(local_key.bytes(), sealed, as_bytes(local_aad(context)));
}

Result<void> key_store_save_me(KeyStoreTable& table, const SecretBytes& credentials_json) {
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  KeyStoreRow row{"account", "me", 0, {}};
  row.sealed = seal_local(*lk, credentials_json.bytes(), row_context(row.kind, row.ref, row.ver));
  return table.in_savepoint([&]() -> Result<void> {
    PW_TRY(table.delete_kind("account"));
    return table.insert(row);
  });
}

Result<void> KeyStoreTable::insert_or_replace_all(const std::vector<KeyStoreRow>& rows) {
  // Rows written before the failing one stay written; undoing them is left to the savepoint that
  // key_store_put wraps around this call.
  for (const KeyStoreRow& row : rows) PW_TRY(insert_or_replace(row));
  return {};
}

namespace {

// Rows sealed by one thread before another is worth starting.
constexpr std::size_t kRowsPerThread = 64;

}  // namespace

Result<void> key_store_put(KeyStoreTable& table, const std::vector<KeyRowInput>& rows, unsigned threads) {
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  // The nonces are drawn here, in order, from this thread's random source;
  // the rows are sealed with them on the threads.
  std::vector<std::array<std::uint8_t, kNonceBytes>> nonces(rows.size());
  for (auto& nonce : nonces) random_fill(nonce);
  // Sized up front so that each index writes its own slot: the vector never grows while threads
  // use it, and the slots need no lock.
  std::vector<KeyStoreRow> sealed(rows.size());
  std::atomic<bool> failed = false;
  for_each_on_threads(rows.size(), threads, kRowsPerThread, [&](std::size_t i) {
    // An exception is kept inside the callback and becomes the flag, which is read after the loop
    // and before any row is written.
    try {
      const KeyRowInput& in = rows[i];
      sealed[i] = KeyStoreRow{in.kind, in.ref, in.ver,
                              aead_seal(lk->bytes(), nonces[i], as_bytes(local_aad(row_context(in.kind, in.ref, in.ver))),
                                        in.plaintext.bytes())};
    } catch (...) {
      record_panic(std::current_exception());
      failed = true;
    }
  });
  if (failed) return err("key rows not sealed");
  return table.in_savepoint([&]() -> Result<void> { return table.insert_or_replace_all(sealed); });
}

Result<std::optional<SecretBytes>> key_store_load_me(KeyStoreTable& table) {
  // Whether there are credentials at all is known without the local key.
  auto row = PW_TRY(table.first_of_kind("account"));
  if (!row) return std::optional<SecretBytes>();
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  // The kind is spelled out because first_of_kind selects ref, ver and sealed, not kind.
  auto plain = open_local(*lk, row->sealed, row_context("account", row->ref, row->ver));
  if (!plain) return err("credenciales: " + plain.error().display());
  return std::optional<SecretBytes>(std::move(*plain));
}

Result<LoadedKeyRows> key_store_load_keys(KeyStoreTable& table) {
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  LoadedKeyRows out;
  for (KeyStoreRow& row : PW_TRY(table.key_rows())) {
    // The context is built from the row's strings here, before either branch below moves them
    // away.
    auto opened = open_local(*lk, row.sealed, row_context(row.kind, row.ref, row.ver));
    if (opened)
      out.opened.push_back({std::move(row.kind), std::move(row.ref), row.ver, std::move(*opened)});
    else
      out.skipped.push_back({std::move(row.kind), std::move(row.ref), row.ver, opened.error()});
  }
  return out;
}

}  // namespace plumwick::crypto
