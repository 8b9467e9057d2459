#include "engine/store/key_store.h"

#include "engine/store/invites.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, AccountRowIsReplacedWhole) {
  EXPECT_EQ(*account_key_row(db()), std::nullopt);
  ASSERT_TRUE(save_account_key_row(db(), Bytes{1, 2, 3}));
  ASSERT_TRUE(save_account_key_row(db(), Bytes{4, 5}));
  auto row = account_key_row(db());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->ref, "me");
  EXPECT_EQ((*row)->ver, 0);
  EXPECT_EQ((*row)->sealed, (Bytes{4, 5}));
  EXPECT_EQ(key_label("account", (*row)->ref, (*row)->ver), "account|me|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM key_store WHERE kind = 'account'"), 1);
}

// The old credentials are the only local copy: a failed insert must not
// leave the account without them.
TEST_F(StoreTest, FailedAccountInsertKeepsTheOldRow) {
  ASSERT_TRUE(save_account_key_row(db(), Bytes{1}));
  sql("CREATE TRIGGER no_insert BEFORE INSERT ON key_store BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  EXPECT_FALSE(save_account_key_row(db(), Bytes{2}));
  EXPECT_EQ((*account_key_row(db()))->sealed, Bytes{1});
}

TEST_F(StoreTest, AccountRowOfTheWrongTypeIsAnError) {
  sql("INSERT INTO key_store(kind, ref, ver, sealed) VALUES ('account', 'me', 0, 'text, not bytes')");
  EXPECT_FALSE(account_key_row(db()));
}

TEST_F(StoreTest, SpaceAndDocumentKeyRows) {
  ASSERT_TRUE(put_key_rows(db(), {{"space", "s1", 1, {1}}, {"space", "s1", 2, {2}}, {"doc", "d1", 0, {3}}}));
  ASSERT_TRUE(put_key_rows(db(), {{"space", "s1", 2, {9}}}));  // same identity: replaced
  InviteRow invite;
  invite.id = "i";
  invite.space_id = "s1";
  ASSERT_TRUE(store_invite(db(), invite, Bytes{7}));  // kind "invite": not a local key row
  sql("INSERT INTO key_store(kind, ref, ver, sealed) VALUES ('doc', 'bad', 0, 'text')");
  auto rows = local_key_rows(db());
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.sealed < b.sealed; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].sealed, Bytes{9});
  EXPECT_EQ(rows[2].ver, 2);

  // One failing row undoes the whole put.
  sql("CREATE TRIGGER no_x BEFORE INSERT ON key_store WHEN new.ref = 'x' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(put_key_rows(db(), {{"doc", "d2", 0, {1}}, {"doc", "x", 0, {1}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM key_store WHERE ref = 'd2'"), 0);
}

TEST(LocalKeyTest, FreshKeysDiffer) {
  LocalKey a = new_local_key(), b = new_local_key();
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.bytes().size(), 32u);
}

}  // namespace
}  // namespace plumwick::store
