#include "engine/store/wal_checkpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "engine/store/sqlite.h"

namespace plumwick::store {

namespace {
// SQLite's own rule, given back when the checkpointer ends.
constexpr int kSqliteDefaultPages = 1000;

std::int64_t steady_ns(std::chrono::steady_clock::duration since) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}
}  // namespace

WalCheckpointer::WalCheckpointer(Db& db) : db_(db.handle()) {
  const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  if (!file || !*file) {
    db_ = nullptr;
    return;
  }
  path_ = file;
  sqlite3_wal_hook(db_, &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
  if (db_) sqlite3_wal_autocheckpoint(db_, kSqliteDefaultPages);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int WalCheckpointer::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

void WalCheckpointer::long_run_for(std::chrono::milliseconds span) {
  long_run_until_.store(steady_ns(std::chrono::steady_clock::now().time_since_epoch() + span));
}

int WalCheckpointer::uncopied(int pages) {
  std::uint64_t now = copied_.load();
  if (pages < last_pages_.exchange(pages)) {
    // The log started again: nothing of it is copied yet.
    const std::uint64_t restarted = ((now >> 32) + 1) << 32;
    while (!copied_.compare_exchange_weak(now, restarted)) {
    }
    return pages;
  }
  return pages - std::min(pages, static_cast<int>(now & 0xffffffffu));
}

void WalCheckpointer::copied(std::uint64_t restarts, int pages) {
  if (pages < 0) return;
  const std::uint64_t value = (restarts << 32) | static_cast<std::uint32_t>(pages);
  std::uint64_t now = copied_.load();
  while ((now >> 32) == restarts && !copied_.compare_exchange_weak(now, value)) {
  }
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* me = static_cast<WalCheckpointer*>(self);
  const int fresh = me->uncopied(pages);
  if (pages < kCommitAtPages) {
    if (fresh < kWakeAtPages) return SQLITE_OK;
    if (fresh < kLongRunWakeAtPages &&
        steady_ns(std::chrono::steady_clock::now().time_since_epoch()) < me->long_run_until_.load())
      return SQLITE_OK;
    if (me->wake()) return SQLITE_OK;
  } else if (fresh >= kWakeAtPages && pages < 2 * kCommitAtPages && me->wake()) {
    // Past the log's length with much of it not copied: the thread copies
    // that, and a commit after it what is left, so that the log starts
    // again with little copied under the caller's lock.
    return SQLITE_OK;
  }
  // Far behind, or no thread: the log must not grow without end. A failed
  // checkpoint leaves the log as it is, to be copied later.
  const std::uint64_t restarts = me->copied_.load() >> 32;
  int copied = -1;
  if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied) == SQLITE_OK)
    me->copied(restarts, copied);
  return SQLITE_OK;
}

bool WalCheckpointer::wake() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    wanted_ = true;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        stopping_ = true;
        return false;
      }
    }
  }
  cv_.notify_one();
  return true;
}

void WalCheckpointer::run() {
  sqlite3* own = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &own, flags, nullptr) != SQLITE_OK ||
      sqlite3_exec(own, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(own);
    std::lock_guard lock(mu_);
    stopping_ = true;  // the commits checkpoint themselves from now on
    return;
  }
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) break;
    // What the log holds now is counted as copied from here on, so that the
    // commits meanwhile do not wake the thread for that again; once done,
    // what it did copy (nothing, when it could not).
    const std::uint64_t before = copied_.load(), restarts = before >> 32;
    copied(restarts, last_pages_.load());
    wanted_ = false;
    lock.unlock();
    int copied_pages = -1;
    (void)sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied_pages);
    copied(restarts, copied_pages >= 0 ? copied_pages : static_cast<int>(before & 0xffffffffu));
    lock.lock();
    ++done_;
  }
  lock.unlock();
  sqlite3_close_v2(own);
}

}  // namespace plumwick::store
