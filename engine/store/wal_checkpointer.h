// Checkpoints of the workspace's write-ahead log on a thread and a
// connection of their own. Left to SQLite, the commit that fills the log
// copies it into the file and flushes both to the disk, tens of
// milliseconds under the repository's lock, which every other caller then
// waits out (a keystroke's save, a change received live, a page opened).
// Here a commit only wakes the thread; the commit itself copies the log
// only when the thread has fallen far behind. Nothing changes for a crash:
// what a commit wrote is in the log either way until it is copied.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace plumwick::store {

class Db;

class WalCheckpointer {
 public:
  // Log pages not copied yet after which the thread is woken, and pages in
  // the log after which the commit copies the log itself (when little of
  // it is left to copy, or the log is twice as long).
  static constexpr int kWakeAtPages = 1000;
  static constexpr int kCommitAtPages = 8 * kWakeAtPages;
  // The wake-up point during a long run of large commits (an import's
  // batches): each of them rewrites many of the same index pages, which
  // every copy of the log copies again; copied less often, such a page is
  // copied once for several commits. The log starts again only once it is
  // all copied between two commits, which a copy that runs beside them
  // seldom manages: counted from what the thread copied last, the thread
  // copies a few times in each length of the log rather than after every
  // commit once the log is past the point.
  static constexpr int kLongRunWakeAtPages = 2 * kWakeAtPages;

  // Takes over the checkpoints of `db` (nothing for a connection without
  // a file); the thread starts at the first wake-up.
  explicit WalCheckpointer(Db& db);
  // Ends the thread and gives the checkpoints back to SQLite's own rule.
  // Runs before `db` is closed.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Checkpoints done by the thread so far (tests).
  int done() const;

  // Commits in the next `span` belong to a long run (each call starts its
  // span anew; a zero span ends it). Nothing needs ending it: a run whose
  // writer stops or fails is over once its span has passed.
  void long_run_for(std::chrono::milliseconds span);

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  // False when the thread is not there to do it (it could not start or
  // open its connection): the commit checkpoints itself.
  bool wake();
  void run();
  // Pages in the log not copied yet, `pages` in it now.
  int uncopied(int pages);
  // What a checkpoint of the log of `restarts` copied (-1: nothing known).
  void copied(std::uint64_t restarts, int pages);

  sqlite3* db_;
  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stopping_ = false;
  int done_ = 0;
  // The log pages the last checkpoint copied, with the number of times the
  // log started again, which a copy of an earlier log must not update
  // (packed: the count above 32 bits). A commit that finds fewer pages in
  // the log than the one before it knows the log started again.
  std::atomic<std::uint64_t> copied_ = 0;
  std::atomic<int> last_pages_ = 0;
  // The end of the long run, in nanoseconds of the steady clock.
  std::atomic<std::int64_t> long_run_until_ = 0;
  std::thread thread_;
};

}  // namespace plumwick::store
