#include "engine/crypto/key_store.h"

#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

std::string local_aad(std::string_view context) { return label_text("plumwick/v2/local", {context}); }

}  // namespace

std::string row_context(std::string_view kind, std::string_view ref, std::int64_t ver) {
  return std::string(kind) + "|" + std::string(ref) + "|" + std::to_string(ver);
}

Bytes seal_local(const Key32& local_key, ByteView plaintext, std::string_view context) {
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

Result<void> key_store_put(KeyStoreTable& table, const std::vector<KeyRowInput>& rows) {
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  return table.in_savepoint([&]() -> Result<void> {
    for (const KeyRowInput& in : rows) {
      KeyStoreRow row{in.kind, in.ref, in.ver,
                      seal_local(*lk, in.plaintext.bytes(), row_context(in.kind, in.ref, in.ver))};
      PW_TRY(table.insert_or_replace(row));
    }
    return {};
  });
}

Result<std::optional<SecretBytes>> key_store_load_me(KeyStoreTable& table) {
  // Whether there are credentials at all is known without the local key.
  auto row = PW_TRY(table.first_of_kind("account"));
  if (!row) return std::optional<SecretBytes>();
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  auto plain = open_local(*lk, row->sealed, row_context("account", row->ref, row->ver));
  if (!plain) return err("credenciales: " + plain.error().display());
  return std::optional<SecretBytes>(std::move(*plain));
}

Result<LoadedKeyRows> key_store_load_keys(KeyStoreTable& table) {
  const Key32* lk = table.local_key();
  if (!lk) return err(std::string(kNoLocalKey));
  LoadedKeyRows out;
  for (KeyStoreRow& row : PW_TRY(table.key_rows())) {
    auto opened = open_local(*lk, row.sealed, row_context(row.kind, row.ref, row.ver));
    if (opened)
      out.opened.push_back({std::move(row.kind), std::move(row.ref), row.ver, std::move(*opened)});
    else
      out.skipped.push_back({std::move(row.kind), std::move(row.ref), row.ver, opened.error()});
  }
  return out;
}

}  // namespace plumwick::crypto
