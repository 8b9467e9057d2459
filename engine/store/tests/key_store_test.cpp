/*
 * Runs the crypto layer's credential and key functions against the key_store table of a real
 * database, through a WorkspaceKeyStore that works under a local key. Rows are told apart by kind,
 * ref and version. Triggers cause failed writes and hand-written rows supply values of the wrong
 * type, to show what survives and what is reported.
 */
#include "engine/store/key_store.h"

#include "engine/crypto/key_store.h"
#include "engine/store/invites.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace key_store_test {

class KeyStoreTest : public testing::StoreTest {
 protected:
  // table() passes this key's address, so the key is a member and lives as long as the test.
  // Stores made within one test share it and can open each other's rows.
  crypto::Key32 key = new_local_key();
  WorkspaceKeyStore table() { return WorkspaceKeyStore(db(), &key); }
};

TEST_F(KeyStoreTest, CredentialsRoundTripThroughTheTable) {
  auto t = table();
  // The outer value tells whether the read worked, the inner one whether credentials exist: an
  // empty table is a success with nothing in it.
  EXPECT_EQ(*crypto::key_store_load_me(t), std::nullopt);
  ASSERT_TRUE(crypto::key_store_save_me(t, crypto::SecretBytes(std::string_view("{\"v\":1}"))));
  ASSERT_TRUE(crypto::key_store_save_me(t, crypto::SecretBytes(std::string_view("{\"v\":2}"))));
  // Credentials have one fixed place, so the second save replaces the first instead of adding a
  // row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM key_store WHERE kind = 'account'"), 1);
  EXPECT_EQ(text("SELECT ref || '|' || ver FROM key_store WHERE kind = 'account'"), "me|0");
  auto me = crypto::key_store_load_me(t);
  ASSERT_TRUE(me && *me);
  EXPECT_EQ((*me)->str(), "{\"v\":2}");

  // Under another local key the row does not open.
  crypto::Key32 other = new_local_key();
  WorkspaceKeyStore wrong(db(), &other);
  EXPECT_FALSE(crypto::key_store_load_me(wrong));
}

// The old credentials are the only local copy: a failed insert must not
// leave the account without them.
TEST_F(KeyStoreTest, FailedCredentialsInsertKeepsTheOldRow) {
  auto t = table();
  ASSERT_TRUE(crypto::key_store_save_me(t, crypto::SecretBytes(std::string_view("old"))));
  sql("CREATE TRIGGER no_insert BEFORE INSERT ON key_store BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  // The trigger aborts the insert, so if the save has already removed the old row, that removal
  // must be undone with it.
  EXPECT_FALSE(crypto::key_store_save_me(t, crypto::SecretBytes(std::string_view("new"))));
  sql("DROP TRIGGER no_insert");
  EXPECT_EQ((*crypto::key_store_load_me(t))->str(), "old");
}

TEST_F(KeyStoreTest, CredentialsRowOfTheWrongTypeIsAnError) {
  sql("INSERT INTO key_store(kind, ref, ver, sealed) VALUES ('account', 'me', 0, 'text, not bytes')");
  auto t = table();
  // The column accepts text, so the row is there with the right kind. Its type must give an error,
  // not pass for an absence of credentials.
  EXPECT_FALSE(t.first_of_kind("account"));
}

TEST_F(KeyStoreTest, SpaceAndDocumentKeysAllOrNothing) {
  auto t = table();
  std::vector<crypto::KeyRowInput> rows;
  rows.push_back({"space", "s1", 1, crypto::SecretBytes(std::string_view("k1"))});
  rows.push_back({"doc", "d1", 0, crypto::SecretBytes(std::string_view("k2"))});
  ASSERT_TRUE(crypto::key_store_put(t, rows));
  InviteRow invite;
  invite.id = "i";
  ASSERT_TRUE(store_invite(db(), invite, Bytes{7}));  // kind "invite": not a space or document key
  sql("INSERT INTO key_store(kind, ref, ver, sealed) VALUES ('doc', 'bad', 0, 'text')");
  auto loaded = crypto::key_store_load_keys(t);
  ASSERT_TRUE(loaded);
  // Four rows are stored and two are opened. The invite is of another kind, and the text row "bad"
  // is passed over without appearing in skipped.
  EXPECT_EQ(loaded->opened.size(), 2u);
  EXPECT_TRUE(loaded->skipped.empty());

  sql("CREATE TRIGGER no_x BEFORE INSERT ON key_store WHEN new.ref = 'x' BEGIN SELECT RAISE(ABORT, 'no'); END");
  std::vector<crypto::KeyRowInput> more;
  more.push_back({"doc", "d2", 0, crypto::SecretBytes(std::string_view("k3"))});
  more.push_back({"doc", "x", 0, crypto::SecretBytes(std::string_view("k4"))});
  EXPECT_FALSE(crypto::key_store_put(t, more));
  // The trigger refuses "x" alone, so d2 could have been stored by itself; its absence shows that
  // the batch is undone as a whole.
  EXPECT_EQ(count("SELECT COUNT(*) FROM key_store WHERE ref = 'd2'"), 0);
}

TEST(LocalKeyTest, FreshKeysDiffer) { EXPECT_FALSE(new_local_key() == new_local_key()); }

}  // namespace key_store_test
}  // namespace plumwick::store
