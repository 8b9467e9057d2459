// The threads that build new pages' documents for
// `Repo::create_pages_from_records`, kept for as long as their holder keeps
// them: across the calls of an import, so that a call can leave the pages of
// the next one building while its caller commits. Each page is built on one
// of them (or by the writer, when it gets there first) and freed, once
// written, on the thread that built it, from the heap it came from.
// Internal to the repository.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "engine/repo/prepared_save.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

// What the build of a page makes: made on the thread that builds it, and
// freed there once the page is written, so that no other thread frees into
// that thread's heap and contends for its lock. Where the build lets the
// page's state go (`PlannedPage::keep_state`), `state` is an empty state of
// the page and the changes keep no ops: the save writes the prepared one.
struct BuiltPage {
  DocState state;
  std::vector<Change> changes;
  std::int64_t updated_at = 0;
  PreparedSave prepared;
};

// A page of a batch whose document is built ahead of its writing. What is
// planned is small; what is built is held by a handle.
struct PlannedPage {
  const PageRecord* record = nullptr;
  std::string id, space;
  NewPageMeta meta;
  std::vector<std::string> tag_ids;
  std::int64_t now = 0;
  std::shared_ptr<DocCounters> counters;
  // Whether the build keeps the page's whole state, for the document
  // cache. Otherwise it is freed as soon as the first save is prepared,
  // while it is still in the caches of the thread that made it, rather
  // than cold, once the page is written.
  bool keep_state = false;
  std::unique_ptr<BuiltPage> built;  // none until built, or when it failed
  std::optional<Error> failed;
};

class PageBuilders;

// Pages planned together, built in order and written in order.
class BuildRun {
 public:
  using Build = std::function<void(PlannedPage&)>;
  // `keep` holds what the pages' records belong to while they are built.
  BuildRun(std::vector<PlannedPage> pages, Build build, std::shared_ptr<const void> keep = {});
  BuildRun(const BuildRun&) = delete;
  BuildRun& operator=(const BuildRun&) = delete;

  std::vector<PlannedPage>& pages() { return pages_; }
  // Once page `i` is built: built here when no thread has taken it yet,
  // and then true.
  bool wait_built(std::size_t i);
  // The pages before `n` are written and, but for those built here, left
  // to their builders to free.
  void written_upto(std::size_t n);
  // The pages from `n` on are built no more; those built are freed.
  void cut_at(std::size_t n);
  // The same, once no thread builds any of them any more: the records of
  // the pages are not read after it.
  void cut_and_wait(std::size_t n);

 private:
  friend class PageBuilders;
  // The page built here, none when every page is taken.
  std::optional<std::size_t> build_next();
  // Whether page `i` is done with: written, or cut off.
  bool done_with(std::size_t i) const {
    return i < written_.load(std::memory_order_acquire) || i >= cut_.load(std::memory_order_acquire);
  }

  std::vector<PlannedPage> pages_;
  Build build_;
  std::shared_ptr<const void> keep_;
  std::vector<std::atomic<bool>> built_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<std::size_t> written_ = 0;
  std::atomic<std::size_t> cut_;
  PageBuilders* builders_ = nullptr;  // set once started
};

// How much lower the builder threads run than the others of the process
// (a niceness, 0 to 19).
inline constexpr int kBuilderNiceness = 5;

class PageBuilders {
 public:
  // Up to `threads` threads, started as runs come (none when none can be).
  explicit PageBuilders(unsigned threads) : most_(threads) {}
  // Ends each thread after its page; what they built and did not free yet
  // is freed with its run.
  ~PageBuilders();
  PageBuilders(const PageBuilders&) = delete;
  PageBuilders& operator=(const PageBuilders&) = delete;

  // The run's pages built by the threads, after those of the runs before.
  void start(const std::shared_ptr<BuildRun>& run);

  // A run planned ahead for the holder's next call, with the records it
  // was planned from; taken by that call.
  std::shared_ptr<BuildRun> ahead;

 private:
  friend class BuildRun;
  void serve();
  // Wakes the threads waiting for pages to free.
  void progressed();

  const unsigned most_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<BuildRun>> runs_;
  std::uint64_t progress_ = 0;  // counts the wake-ups, under `mu_`
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: they end first
};

// What a page built and written leaves, let go.
void release_built(PlannedPage& p);

}  // namespace plumwick::repo
