#include "engine/store/wal_checkpointer.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace wal_checkpointer_test {

using testing::StoreTest;

class WalCheckpoints : public StoreTest {
 protected:
  // Commits of about 40 KB, ten log pages each.
  void write(int commits) {
    for (int i = 0; i < commits; ++i) ASSERT_TRUE(db().run("INSERT INTO big(x) VALUES (randomblob(40000))"));
  }
  // Pages in the log now (a checkpoint that finds it copied already).
  int log_pages() {
    int pages = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db().handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &pages, nullptr), SQLITE_OK);
    return pages;
  }
  // The checkpoints done once `times` are or 20 seconds have passed, and
  // then time for any other wake-up.
  static int woken(const WalCheckpointer& checkpoints, int times) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (checkpoints.done() < times && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return checkpoints.done();
  }
  // Frames in the log file (while the log has not started again).
  int frames() {
    const auto page = static_cast<std::uintmax_t>(*query_int(db(), "PRAGMA page_size"));
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(path()) += "-wal", ec);
    return ec || bytes < 32 ? 0 : static_cast<int>((bytes - 32) / (page + 24));
  }
};

TEST_F(WalCheckpoints, TheThreadCopiesTheLogAndSqlitesRuleComesBackAfterIt) {
  sql("CREATE TABLE big(x BLOB)");
  {
    WalCheckpointer checkpoints(db());
    write(300);  // three times the wake-up point
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (checkpoints.done() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(checkpoints.done(), 0);
  }
  // Once it ended, the commits copy the log again: it stays near SQLite's
  // 1,000 pages instead of growing with every commit.
  write(600);
  EXPECT_LT(log_pages(), 1100);

  auto other = Db::open(path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(other);
  EXPECT_EQ(query_int(*other, "SELECT COUNT(*) FROM big"), 900);
}

// During a long run the log grows past the usual wake-up point uncopied;
// once the run is over, the next commit past it wakes the thread again.
TEST_F(WalCheckpoints, ALongRunLetsTheLogGrowFurtherUntilItIsOver) {
  sql("CREATE TABLE big(x BLOB)");
  WalCheckpointer checkpoints(db());
  checkpoints.long_run_for(std::chrono::minutes(10));
  while (frames() < WalCheckpointer::kWakeAtPages * 3 / 2) write(1);
  ASSERT_LT(frames(), WalCheckpointer::kLongRunWakeAtPages);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a woken thread to copy
  EXPECT_EQ(checkpoints.done(), 0);

  checkpoints.long_run_for(std::chrono::milliseconds(0));
  write(1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (checkpoints.done() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(checkpoints.done(), 0);
}

// A log the thread copied does not start again while a reader holds it
// (as when the next batch's commit is under way): the commits after the
// copy wake the thread only once as many pages again are in the log, not
// each of them.
TEST_F(WalCheckpoints, ALongRunCountsTheLogFromWhatTheThreadCopiedLast) {
  sql("CREATE TABLE big(x BLOB)");
  WalCheckpointer checkpoints(db());
  checkpoints.long_run_for(std::chrono::minutes(10));
  constexpr int kPoint = WalCheckpointer::kLongRunWakeAtPages;
  while (frames() < kPoint - 40) write(1);
  ASSERT_EQ(checkpoints.done(), 0);
  auto reader = Db::open(path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_TRUE(query_int(*reader, "SELECT COUNT(*) FROM big"));
  while (frames() < kPoint) write(1);
  EXPECT_EQ(woken(checkpoints, 1), 1);

  while (frames() < kPoint * 3 / 2) write(1);
  EXPECT_EQ(woken(checkpoints, 1), 1);
  ASSERT_TRUE(reader->exec("COMMIT"));
  // As many pages again as it copied: woken once more.
  while (frames() < kPoint * 2 + 40 && checkpoints.done() < 2) write(1);
  EXPECT_GE(woken(checkpoints, 2), 2);
}

// Past the log's length, a commit that would have much of it to copy under
// its caller's lock wakes the thread for that instead (here a reader keeps
// anything from being copied).
TEST_F(WalCheckpoints, PastTheLogsLengthMuchLeftToCopyGoesToTheThread) {
  sql("CREATE TABLE big(x BLOB)");
  WalCheckpointer checkpoints(db());
  checkpoints.long_run_for(std::chrono::minutes(10));
  auto reader = Db::open(path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_EQ(query_int(*reader, "SELECT COUNT(*) FROM big"), 0);
  while (frames() < WalCheckpointer::kCommitAtPages + 100) write(1);
  const int before = woken(checkpoints, 0);
  write(5);
  EXPECT_GT(woken(checkpoints, before + 1), before);
  ASSERT_TRUE(reader->exec("COMMIT"));
}

}  // namespace wal_checkpointer_test
}  // namespace plumwick::store
