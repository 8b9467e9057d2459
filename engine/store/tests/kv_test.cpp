/*
 * Checks the kv table through its readers and writers: single entries, prefix ranges, recent
 * visits, user names and the sync family. They all share one table and are told apart by key
 * alone, so several tests plant neighbouring keys that a range with loose bounds would return.
 */
#include "engine/store/kv.h"

#include <sqlite3.h>

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace kv_test {

using testing::StoreTest;
using Entries = std::vector<KvEntry>;

// Lets the range checks compare contents without relying on the order of the entries.
Entries sorted(Entries e) {
  std::sort(e.begin(), e.end());
  return e;
}

TEST_F(StoreTest, KvSetGetAndDelete) {
  ASSERT_TRUE(kv_set(db(), "nope", std::nullopt));  // deleting a missing key is silent
  EXPECT_EQ(kv_get(db(), "nope"), std::nullopt);
  ASSERT_TRUE(kv_set(db(), "k", "v1"));
  ASSERT_TRUE(kv_set(db(), "k", "v2"));
  EXPECT_EQ(kv_get(db(), "k"), "v2");
  ASSERT_TRUE(kv_set(db(), "empty", ""));
  EXPECT_EQ(kv_get(db(), "empty"), "");  // present, empty
  ASSERT_TRUE(kv_set(db(), "k", std::nullopt));
  EXPECT_EQ(kv_get(db(), "k"), std::nullopt);
  // A value stored with another type reads as absent.
  sql("INSERT INTO kv(key, value) VALUES ('num', X'35')");
  // X'35' is a blob whose single byte would read as "5", but the stored type decides, not the
  // bytes.
  EXPECT_EQ(kv_get(db(), "num"), std::nullopt);
}

TEST_F(StoreTest, KvRangeIsAPrefixScan) {
  // In ASCII ';' comes right after ':', so "visited;x" lies just past the "visited:" range and
  // "visited" just before it.
  for (const char* k : {"a", "ab", "b", "visited", "visited:p1", "visited:p2", "visited;x"}) ASSERT_TRUE(kv_set(db(), k, "1"));
  ASSERT_TRUE(kv_set(db(), "a\xF0\x9F\x98\x80", "astral"));  // continues "a" beyond U+FFFF
  // The astral key starts with "a" too, yet is not returned: the range ends before keys that
  // continue the prefix with a character beyond U+FFFF.
  EXPECT_EQ(sorted(kv_range(db(), "a")), (Entries{{"a", "1"}, {"ab", "1"}}));
  EXPECT_EQ(sorted(kv_range(db(), "visited:")), (Entries{{"visited:p1", "1"}, {"visited:p2", "1"}}));
  EXPECT_EQ(kv_range(db(), "zzz"), Entries{});
}

TEST_F(StoreTest, RecentVisitsComeNewestFirstThroughTheirIndex) {
  // Times must compare as numbers, since as text "9" would come before "100". "b" is written
  // before "a" so that their tie at 20 shows key order, not insertion order. The last three keys
  // have the greatest values and would lead the list if the range let them in.
  for (auto [k, v] : {std::pair{"visited:b", "20"}, {"visited:a", "20"}, {"visited:c", "9"}, {"visited:d", "100"},
                      {"visited", "500"}, {"visited;x", "900"}, {"other", "1000"}})
    ASSERT_TRUE(kv_set(db(), k, v));
  std::vector<std::string> seen;
  each_recent_visit(db(), [&](std::string_view id, std::string_view at) {
    seen.push_back(std::string(id) + "@" + std::string(at));
    // False ends the walk: after the third visit the size is 3, so "c" is never handed over.
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"d@100", "a@20", "b@20"}));  // equal times in key order; stops when asked

  {
    // The index gives the statement its order and its columns: no sort of
    // every visit, no lookup of each row in the table.
    auto plan = db().prepare(
        "EXPLAIN QUERY PLAN SELECT key, value FROM kv INDEXED BY kv_visited WHERE key >= 'visited:' AND "
        "key < 'visited;' ORDER BY CAST(value AS INTEGER) DESC, key");
    // INDEXED BY makes the prepare fail when the index is missing or cannot serve the query.
    ASSERT_TRUE(plan);
    std::string detail;
    while (auto has = plan->step()) {
      if (!*has) break;
      // Column 3 of the plan's output holds the readable description of each step.
      detail += plan->row().text(3) + "\n";
    }
    EXPECT_NE(detail.find("COVERING INDEX kv_visited"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
  }

  // A file whose index could not be made gives the visits in the same order.
  sql("DROP INDEX kv_visited");
  // A second connection opened after the drop has no statement prepared while the index existed.
  auto bare = Db::open(path(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(bare);
  seen.clear();
  each_recent_visit(*bare, [&](std::string_view id, std::string_view) {
    seen.emplace_back(id);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST_F(StoreTest, UserNamesForTheUserAndForCells) {
  ASSERT_TRUE(kv_set(db(), "user_name", "   "));
  EXPECT_EQ(kv_user_name(db()), std::nullopt);
  ASSERT_TRUE(kv_set(db(), "user_name", " Ana "));
  // Blanks alone count as no name, but a real name comes back untrimmed.
  EXPECT_EQ(kv_user_name(db()), " Ana ");

  ASSERT_TRUE(kv_set(db(), "name.me", "Otro nombre"));
  ASSERT_TRUE(kv_set(db(), "name.u2", "Berta"));
  ASSERT_TRUE(kv_set(db(), "name.u3", ""));
  EXPECT_EQ(cell_user_name(db(), "me", "me"), " Ana ");  // own id reads "user_name"
  EXPECT_EQ(cell_user_name(db(), "me", "u2"), "Berta");
  // An empty stored name reads the same as a missing one.
  EXPECT_EQ(cell_user_name(db(), "me", "u3"), std::nullopt);
  EXPECT_EQ(cell_user_name(db(), "me", "u4"), std::nullopt);
}

TEST_F(StoreTest, SyncFamilyKeysLoseTheirPrefix) {
  ASSERT_TRUE(kv_set(db(), "sync2.inbox.out.1", "a"));
  ASSERT_TRUE(kv_set(db(), "sync2.inbox.out.2", "b"));
  ASSERT_TRUE(kv_set(db(), "sync2.inbox.cursor", "c"));
  ASSERT_TRUE(kv_set(db(), "inbox.out.3", "not sync"));
  // The prefix "sync2." is added for the lookup and removed from the results, so the plain
  // "inbox.out.3" entry is out of reach.
  EXPECT_EQ(sorted(sync_kv_prefix(db(), "inbox.out.")), (Entries{{"inbox.out.1", "a"}, {"inbox.out.2", "b"}}));
  EXPECT_EQ(sync_kv_get(db(), "inbox.cursor"), "c");
  EXPECT_EQ(sync_kv_get(db(), "inbox.out.3"), std::nullopt);
}

}  // namespace kv_test
}  // namespace plumwick::store
