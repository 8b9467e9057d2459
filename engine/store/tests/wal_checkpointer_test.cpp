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
  // Frames in the log file (none copied here, so none reused).
  const auto frames = [&] {
    const auto page = static_cast<std::uintmax_t>(*query_int(db(), "PRAGMA page_size"));
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(path()) += "-wal", ec);
    return ec || bytes < 32 ? 0 : static_cast<int>((bytes - 32) / (page + 24));
  };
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

}  // namespace wal_checkpointer_test
}  // namespace plumwick::store
