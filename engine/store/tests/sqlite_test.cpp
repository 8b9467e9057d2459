#include <sqlite3.h>

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace sqlite_test {

using testing::StoreTest;

TEST_F(StoreTest, RowReadsRefuseValuesOfAnotherStorageClass) {
  sql("INSERT INTO kv(key, value) VALUES ('a', '12')");
  auto q = db().prepare("SELECT value, 12, NULL, X'00ff', X'' FROM kv");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  Row r = q->row();
  EXPECT_EQ(r.text(0), "12");
  EXPECT_EQ(r.integer(1), 12);
  EXPECT_EQ(r.opt_text(2), std::nullopt);
  EXPECT_EQ(r.blob(3), (Bytes{0x00, 0xff}));
  EXPECT_EQ(r.blob(4), Bytes{});
  EXPECT_TRUE(r.ok());
  // SQLite would hand out the text "12" as the number 12; the reader does not.
  (void)r.integer(0);
  EXPECT_FALSE(r.ok());
}

TEST_F(StoreTest, BoundTextIsNeverSql) {
  std::string hostile = "x'); DROP TABLE kv; --";
  ASSERT_TRUE(db().run("INSERT INTO kv(key, value) VALUES (?1, ?2)", hostile, hostile));
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv"), 1);
  EXPECT_EQ(text("SELECT value FROM kv"), hostile);
}

TEST_F(StoreTest, CachedStatementsAreResetAndNotSharedWhileInUse) {
  sql("INSERT INTO kv(key, value) VALUES ('a', '1'), ('b', '2')");
  const char* q = "SELECT key FROM kv ORDER BY key";
  {
    auto outer = db().cached(q);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(*outer->step());
    // The same text while the first is mid-way: a separate statement.
    auto inner = db().cached(q);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(inner->row().text(0), "a");
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->row().text(0), "b");
  }
  // Back from the cache, reset: it starts over, and no read transaction is
  // left open (the connection is in autocommit again).
  auto again = db().cached(q);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->row().text(0), "a");
  again = std::move(*db().prepare("SELECT 1"));
  EXPECT_TRUE(sqlite3_get_autocommit(db().handle()));
}

TEST_F(StoreTest, SavepointCommitsOnSuccessAndRollsBackOnFailureOrDrop) {
  auto ok = in_savepoint(db(), [&]() -> Result<void> { return db().run("INSERT INTO kv VALUES ('a', '1')"); });
  ASSERT_TRUE(ok);
  auto bad = in_savepoint(db(), [&]() -> Result<void> {
    PW_TRY(db().run("INSERT INTO kv VALUES ('b', '1')"));
    return db().run("INSERT INTO kv VALUES ('a', 'duplicate')");
  });
  EXPECT_FALSE(bad);
  {
    auto sp = Savepoint::begin(db());
    ASSERT_TRUE(sp);
    EXPECT_TRUE(db().in_transaction());
    ASSERT_TRUE(db().run("INSERT INTO kv VALUES ('c', '1')"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv"), 1);
  EXPECT_TRUE(sqlite3_get_autocommit(db().handle()));
}

TEST_F(StoreTest, NestedSavepointsUndoOnlyTheInnerWork) {
  auto r = in_savepoint(db(), [&]() -> Result<void> {
    PW_TRY(db().run("INSERT INTO kv VALUES ('outer', '1')"));
    auto inner = in_savepoint(db(), [&]() -> Result<void> {
      PW_TRY(db().run("INSERT INTO kv VALUES ('inner', '1')"));
      return err("falla");
    });
    EXPECT_FALSE(inner);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(text("SELECT group_concat(key) FROM kv"), "outer");
}

// A release that cannot commit must not leave the savepoint open: later
// writes would otherwise pile up in a transaction that never commits.
TEST(SavepointRelease, FailedReleaseRollsBack) {
  plumwick::testing::TempDir dir;
  auto path = dir.file("plain.db");
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto a = Db::open(path, flags);
  auto b = Db::open(path, flags);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("PRAGMA journal_mode = DELETE; CREATE TABLE t(x); INSERT INTO t VALUES (0)"));
  // The other connection holds a read lock, so the commit cannot take the
  // exclusive lock.
  ASSERT_TRUE(b->exec("BEGIN"));
  auto reading = b->prepare("SELECT x FROM t");
  ASSERT_TRUE(reading && *reading->step());

  auto r = in_savepoint(*a, [&]() -> Result<void> { return a->run("INSERT INTO t VALUES (1)"); });
  EXPECT_FALSE(r);
  EXPECT_TRUE(sqlite3_get_autocommit(a->handle()));

  reading = std::move(*b->prepare("SELECT 1"));
  ASSERT_TRUE(b->exec("COMMIT"));
  ASSERT_TRUE(a->run("INSERT INTO t VALUES (2)"));
  auto q = b->prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->row().text(0), "0,2");
}

}  // namespace sqlite_test
}  // namespace plumwick::store
