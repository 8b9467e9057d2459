#include "engine/store/key_store.h"

#include <sodium.h>

#include "common/panic.h"

namespace plumwick::store {

std::string key_label(std::string_view kind, std::string_view ref, std::int64_t ver) {
  std::string s(kind);
  s += '|';
  s += ref;
  s += '|';
  s += std::to_string(ver);
  return s;
}

Result<std::optional<KeyRow>> account_key_row(Db& db) {
  Query q = PW_TRY(db.prepare("SELECT ref, ver, sealed FROM key_store WHERE kind = ?1 LIMIT 1"));
  PW_TRY(q.bind(1, "account"));
  if (!PW_TRY(q.step())) return std::optional<KeyRow>();
  Row r = q.row();
  KeyRow k;
  k.kind = "account";
  k.ref = r.text(0);
  k.ver = r.integer(1);
  k.sealed = r.blob(2);
  if (!r.ok()) return err("credenciales: fila ilegible");
  return std::optional<KeyRow>(std::move(k));
}

Result<void> save_account_key_row(Db& db, const Bytes& sealed) {
  return in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(db.run("DELETE FROM key_store WHERE kind = ?1", "account"));
    return db.run("INSERT INTO key_store(kind, ref, ver, sealed) VALUES (?1, 'me', 0, ?2)", "account", as_blob(sealed));
  });
}

std::vector<KeyRow> local_key_rows(Db& db) {
  std::vector<KeyRow> out;
  auto q = db.prepare("SELECT kind, ref, ver, sealed FROM key_store WHERE kind = 'space' OR kind = 'doc'");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    KeyRow k;
    k.kind = r.text(0);
    k.ref = r.text(1);
    k.ver = r.integer(2);
    k.sealed = r.blob(3);
    if (r.ok()) out.push_back(std::move(k));
  }
  return out;
}

Result<void> put_key_rows(Db& db, const std::vector<KeyRow>& rows) {
  return in_savepoint(db, [&]() -> Result<void> {
    for (const KeyRow& k : rows)
      PW_TRY(db.run("INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)", k.kind, k.ref,
                    k.ver, as_blob(k.sealed)));
    return {};
  });
}

LocalKey LocalKey::generate() {
  if (sodium_init() < 0) panic("libsodium no arranca");
  LocalKey k;
  randombytes_buf(k.bytes_.data(), k.bytes_.size());
  return k;
}

LocalKey::~LocalKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool LocalKey::operator==(const LocalKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

}  // namespace plumwick::store
