/*
 * Runs the key store functions against a real SQLite table, so that rollback and constraint errors
 * come from the database itself. Rows are sealed under a local key with their kind, ref and
 * version bound in as context, and a row opens only under that same key and context. The tests
 * save and load through the table class, then use triggers, overwritten values or a changed local
 * key to provoke failures. They check both the error and what is left in the table.
 */
#include "engine/crypto/key_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/testing/temp_dir.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto {
namespace key_store_test {

// The key store over a real SQLite file, the way the workspace store plugs
// its connection in. Triggers let a test make chosen inserts fail.
class SqliteKeyStore final : public KeyStoreTable {
 public:
  // The primary key is the triple of kind, ref and version. It makes a plain insert fail on an
  // existing row and lets the replacing insert overwrite it.
  explicit SqliteKeyStore(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    EXPECT_TRUE(exec("CREATE TABLE IF NOT EXISTS key_store(kind TEXT NOT NULL, ref TEXT NOT NULL, "
                     "ver INTEGER NOT NULL, sealed BLOB NOT NULL, PRIMARY KEY(kind, ref, ver))"));
  }
  ~SqliteKeyStore() override { sqlite3_close(db_); }

  // Passing no value puts the store in the state without a local key.
  void set_local_key(std::optional<Key32> k) { key_ = std::move(k); }
  // The pointer refers to the member itself, so it must not be kept across a call that changes the
  // key.
  const Key32* local_key() const override { return key_ ? &*key_ : nullptr; }

  // Runs the body so that its writes take effect together or not at all. A savepoint, unlike
  // BEGIN, also works inside a transaction that is already open.
  Result<void> in_savepoint(const std::function<Result<void>()>& body) override {
    PW_TRY(exec("SAVEPOINT w"));
    auto r = body();
    if (!r) {
      // ROLLBACK TO undoes the writes but leaves the savepoint open, so it must be released as
      // well. The body's error is already held in r and is what the caller gets.
      EXPECT_TRUE(exec("ROLLBACK TO w; RELEASE w"));
      return r;
    }
    return exec("RELEASE w");
  }
  Result<void> delete_kind(std::string_view kind) override {
    return run("DELETE FROM key_store WHERE kind = ?1", {std::string(kind)});
  }
  Result<void> insert(const KeyStoreRow& r) override {
    return write("INSERT INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)", r);
  }
  Result<void> insert_or_replace(const KeyStoreRow& r) override {
    return write("INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, ?3, ?4)", r);
  }
  Result<std::optional<KeyStoreRow>> first_of_kind(std::string_view kind) override {
    // The kind is selected as a constant to keep the four-column order that select() reads.
    auto rows = select("SELECT ?1, ref, ver, sealed FROM key_store WHERE kind = ?1 LIMIT 1",
                       std::string(kind));
    if (rows.empty()) return std::optional<KeyStoreRow>();
    return std::optional<KeyStoreRow>(rows.front());
  }
  Result<std::vector<KeyStoreRow>> key_rows() override {
    // Leaves out the credentials row, whose kind is "account".
    return select("SELECT kind, ref, ver, sealed FROM key_store WHERE kind = 'space' OR kind = 'doc'",
                  std::nullopt);
  }

  Result<void> exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db_));
    return {};
  }
  // Sorted, so tests can index the result: "account" comes before "doc", and "doc" before "space".
  std::vector<KeyStoreRow> all() { return select("SELECT kind, ref, ver, sealed FROM key_store ORDER BY kind, ref, ver", std::nullopt); }
  // Swaps the sealed bytes and leaves kind, ref and version alone, so the row still looks normal
  // but its context no longer fits. It matches on ref alone, so it changes all rows with that ref.
  void corrupt(const std::string& ref, const Bytes& sealed) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "UPDATE key_store SET sealed = ?1 WHERE ref = ?2", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, sealed.data(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }

 private:
  // Binds the texts to ?1, ?2 and so on. SQLite numbers parameters from 1, hence the i + 1.
  Result<void> run(const char* sql, std::vector<std::string> texts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    // Finalising a statement whose step failed reports the same error again, so the message read
    // afterwards is still the right one. This is how a trigger's text reaches the tests.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db_));
    return {};
  }
  Result<void> write(const char* sql, const KeyStoreRow& r) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db_));
    sqlite3_bind_text(st, 1, r.kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, r.ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, r.ver);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not depend
    // on how long the row lives.
    sqlite3_bind_blob(st, 4, r.sealed.data(), static_cast<int>(r.sealed.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db_));
    return {};
  }
  // Expects the columns kind, ref, ver and sealed in that order. The argument, if given, is bound
  // to ?1.
  std::vector<KeyStoreRow> select(const char* sql, std::optional<std::string> arg) {
    std::vector<KeyStoreRow> rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (arg) sqlite3_bind_text(st, 1, arg->c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // SQLite's column pointers last until the next step or finalize, so the row copies their
      // contents at once.
      auto blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 3));
      rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                      sqlite3_column_int64(st, 2),
                      Bytes(blob, blob + sqlite3_column_bytes(st, 3))});
    }
    sqlite3_finalize(st);
    return rows;
  }

  sqlite3* db_ = nullptr;
  std::optional<Key32> key_;
};

class KeyStore : public ::testing::Test {
 protected:
  KeyStore() : store(dir.file("workspace.db").string()) { store.set_local_key(Key32(Bytes(32, 0x11))); }
  // Must stay declared before the store. Members are destroyed in reverse order, so the database
  // is closed before its directory goes away.
  testing::TempDir dir;
  SqliteKeyStore store;
};

TEST(LocalSeal, ContextIsBound) {
  Key32 lk(Bytes(32, 1));
  EXPECT_EQ(row_context("account", "me", 0), "account|me|0");
  Bytes sealed = seal_local(lk, as_bytes("{\"k\":1}"), row_context("space", "s-1", 1));
  // Seven bytes of plaintext plus a 12-byte nonce and a 16-byte tag.
  EXPECT_EQ(sealed.size(), 7u + 28u);
  EXPECT_EQ(open_local(lk, sealed, "space|s-1|1")->str(), "{\"k\":1}");
  EXPECT_EQ(open_local(lk, sealed, "space|s-1|2").error().message, "authentication failed");
  EXPECT_EQ(open_local(Key32(Bytes(32, 2)), sealed, "space|s-1|1").error().message,
            "authentication failed");
  EXPECT_EQ(open_local(lk, Bytes(27, 0), "space|s-1|1").error(),
            (CryptoError{CryptoErrorKind::Auth, "sealed data too short"}));
  // The AAD is the label and the context.
  Bytes nonce(sealed.begin(), sealed.begin() + 12);
  // The sealed value starts with the nonce; the ciphertext and tag follow from byte 12. Opening it
  // by hand fixes this layout and the label for rows already on disk.
  EXPECT_TRUE(aead_open(lk.bytes(), nonce, ByteView(sealed).subspan(12),
                        as_bytes("plumwick/v2/local|space|s-1|1")));
}

TEST_F(KeyStore, CredentialsRowIsReplaced) {
  ASSERT_TRUE(key_store_save_me(store, SecretBytes(std::string_view("{\"v\":1}"))));
  ASSERT_TRUE(key_store_save_me(store, SecretBytes(std::string_view("{\"v\":2}"))));
  auto rows = store.all();
  // The second save leaves one row, not two, with the fixed key account, me, 0.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "account");
  EXPECT_EQ(rows[0].ref, "me");
  EXPECT_EQ(rows[0].ver, 0);
  auto me = key_store_load_me(store);
  ASSERT_TRUE(me);
  ASSERT_TRUE(*me);
  EXPECT_EQ((*me)->str(), "{\"v\":2}");
  // Nothing of the plaintext is stored in the clear.
  std::string stored(rows[0].sealed.begin(), rows[0].sealed.end());
  EXPECT_EQ(stored.find("\"v\""), std::string::npos);
}

TEST_F(KeyStore, FailedInsertKeepsTheOldCredentials) {
  ASSERT_TRUE(key_store_save_me(store, SecretBytes(std::string_view("{\"v\":1}"))));
  // The trigger stops inserts but lets deletes through, so the old row survives only if a failed
  // save undoes whatever it had removed.
  ASSERT_TRUE(store.exec("CREATE TRIGGER refuse BEFORE INSERT ON key_store "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  auto r = key_store_save_me(store, SecretBytes(std::string_view("{\"v\":2}")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk full");
  auto me = key_store_load_me(store);
  ASSERT_TRUE(me && *me);
  EXPECT_EQ((*me)->str(), "{\"v\":1}");
}

TEST_F(KeyStore, KeyRowsAllOrNothing) {
  auto row = [](std::string ref, std::int64_t ver, std::string_view text) {
    return KeyRowInput{"space", std::move(ref), ver, SecretBytes(text)};
  };
  ASSERT_TRUE(key_store_put(store, {row("s-1", 1, "k1"), row("s-1", 2, "k2")}));
  // RAISE(ABORT) undoes just the failing statement. Rows written earlier in the same call go away
  // only through the savepoint.
  ASSERT_TRUE(store.exec("CREATE TRIGGER refuse BEFORE INSERT ON key_store WHEN NEW.ref = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The failing row comes last on purpose: a new row and a replacement have already been written
  // and both must be undone.
  auto r = key_store_put(store, {row("s-2", 1, "a"), row("s-1", 2, "replaced"), row("bad", 1, "c")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  auto loaded = key_store_load_keys(store);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->opened.size(), 2u);
  EXPECT_EQ(loaded->opened[1].plaintext.str(), "k2");  // the replacement was undone
  EXPECT_TRUE(loaded->skipped.empty());
}

TEST_F(KeyStore, RowsThatDoNotOpenAreSkipped) {
  ASSERT_TRUE(key_store_put(store, {{"space", "s-1", 1, SecretBytes(std::string_view("a"))},
                                    {"doc", "d-1", 3, SecretBytes(std::string_view("b"))}}));
  // A sealed value moved to another row does not open there.
  Bytes moved = store.all()[1].sealed;  // space s-1
  // The bytes were sealed for space|s-1|1 and now sit in the row doc|d-1|3, so the tag does not
  // match.
  store.corrupt("d-1", moved);
  auto loaded = key_store_load_keys(store);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->opened.size(), 1u);
  EXPECT_EQ(loaded->opened[0].ref, "s-1");
  // One unreadable row does not fail the load; it is reported with its ref and error beside the
  // rows that opened.
  ASSERT_EQ(loaded->skipped.size(), 1u);
  EXPECT_EQ(loaded->skipped[0].ref, "d-1");
  EXPECT_EQ(loaded->skipped[0].error.message, "authentication failed");
}

TEST_F(KeyStore, NoLocalKey) {
  ASSERT_TRUE(key_store_save_me(store, SecretBytes(std::string_view("{}"))));
  store.set_local_key(std::nullopt);
  EXPECT_EQ(key_store_save_me(store, SecretBytes(std::string_view("{\"v\":9}"))).error().message,
            "sin llave local");
  EXPECT_EQ(key_store_put(store, {{"doc", "d", 1, SecretBytes(std::string_view("x"))}}).error().message,
            "sin llave local");
  EXPECT_EQ(key_store_load_me(store).error().message, "sin llave local");
  // The refused calls neither removed the saved row nor added one.
  EXPECT_EQ(store.all().size(), 1u);

  // Another local key cannot read the row.
  store.set_local_key(Key32(Bytes(32, 0x22)));
  EXPECT_EQ(key_store_load_me(store).error().message, "credenciales: authentication failed: authentication failed");
  // Without a credentials row the answer needs no local key.
  store.set_local_key(std::nullopt);
  ASSERT_TRUE(store.delete_kind("account"));
  // The load succeeds with an empty value, which callers can tell apart from the errors above.
  auto none = key_store_load_me(store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace key_store_test
}  // namespace plumwick::crypto
