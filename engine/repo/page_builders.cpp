#include "engine/repo/page_builders.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "common/panic.h"
#include "common/thread_rank.h"

namespace plumwick::repo {

namespace {

// The threads that free pages are woken after this many pages written, and
// once a run is written: a thread that builds frees what is written after
// each page it builds by itself, and each wake-up of an idle one takes the
// processor from the writer.
constexpr std::size_t kWakeEveryPages = 32;

}  // namespace

void release_built(PlannedPage& p) { p.built.reset(); }

BuildRun::BuildRun(std::vector<PlannedPage> pages, Build build, std::shared_ptr<const void> keep)
    : pages_(std::move(pages)), build_(std::move(build)), keep_(std::move(keep)), built_(pages_.size()),
      cut_(pages_.size()) {}

std::optional<std::size_t> BuildRun::build_next() {
  const std::size_t i = next_.fetch_add(1);
  if (i >= cut_.load()) {
    // Cut off: counted as done with, for `cut_and_wait`.
    if (i < built_.size()) {
      built_[i].store(true, std::memory_order_release);
      built_[i].notify_all();
    }
    return std::nullopt;
  }
  PlannedPage& p = pages_[i];
  try {
    build_(p);
  } catch (...) {
    // The page fails; its batch is written again the careful way.
    release_built(p);
    p.failed = Error(record_panic(std::current_exception()));
  }
  built_[i].store(true, std::memory_order_release);
  built_[i].notify_all();
  return i;
}

bool BuildRun::wait_built(std::size_t i) {
  // The pages before `i` are all taken: the next one taken here is `i`.
  const bool here = next_.load() <= i && build_next().has_value();
  built_[i].wait(false, std::memory_order_acquire);
  return here;
}

void BuildRun::written_upto(std::size_t n) {
  written_.store(n, std::memory_order_release);
  if (builders_ && (n % kWakeEveryPages == 0 || n == pages_.size())) builders_->progressed();
}

void BuildRun::cut_at(std::size_t n) {
  if (n < cut_.load()) cut_.store(n);
  if (builders_) builders_->progressed();
}

void BuildRun::cut_and_wait(std::size_t n) {
  cut_at(n);
  // A page taken before the cut is built to its end; one taken after it
  // sees the cut (both are sequentially consistent) and is marked.
  const std::size_t taken = std::min(next_.load(), pages_.size());
  for (std::size_t i = n; i < taken; ++i) built_[i].wait(false, std::memory_order_acquire);
}

PageBuilders::~PageBuilders() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  threads_.clear();
}

void PageBuilders::start(const std::shared_ptr<BuildRun>& run) {
  run->builders_ = this;
  {
    const std::lock_guard lock(mu_);
    runs_.push_back(run);
    if (threads_.size() < most_) {
      try {
        while (threads_.size() < most_) threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // No more threads to be had: the writer builds what they leave.
      }
    }
  }
  changed_.notify_all();
}

void PageBuilders::progressed() {
  {
    const std::lock_guard lock(mu_);
    ++progress_;
  }
  changed_.notify_all();
}

void PageBuilders::serve() {
  // Every page waits for the one thread that writes the pages in order, and
  // the builders run ahead of it: where they outnumber the processors, the
  // writer goes first.
  lower_this_thread_rank(kBuilderNiceness);
  // The pages built here and not freed yet.
  std::vector<std::pair<std::shared_ptr<BuildRun>, std::size_t>> mine;
  auto free_done = [&] {
    std::erase_if(mine, [](const auto& m) {
      if (!m.first->done_with(m.second)) return false;
      release_built(m.first->pages_[m.second]);
      return true;
    });
  };
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::shared_ptr<BuildRun> run;
    while (!runs_.empty()) {
      const std::shared_ptr<BuildRun>& first = runs_.front();
      if (first->next_.load() < first->cut_.load()) {
        run = first;
        break;
      }
      runs_.pop_front();
    }
    const std::uint64_t seen = progress_;
    lock.unlock();
    if (run)
      if (const std::optional<std::size_t> i = run->build_next()) mine.emplace_back(std::move(run), *i);
    run.reset();
    free_done();
    lock.lock();
    if (!runs_.empty()) continue;
    changed_.wait(lock, [&] { return stopping_ || !runs_.empty() || progress_ != seen; });
  }
  lock.unlock();
  // Those not written yet go with their runs.
  mine.clear();
}

}  // namespace plumwick::repo
