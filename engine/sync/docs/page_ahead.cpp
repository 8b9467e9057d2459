#include "engine/sync/docs/page_ahead.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/panic.h"
#include "common/thread_rank.h"
#include "common/usable_cores.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace net = boost::asio;
using transport::fail;

struct PageAheadState;

// The pages of one chain (a page and those asked for after it) open one
// after another, a few at once: each opening takes several threads, so more
// at once would only take turns on the same cores, and the pages the pull
// takes first would be ready later. A page whose answer is in and that may
// open waits for a place; each opening that ends gives its place to the
// first page of the chain that waits.
struct OpenWindow {
  explicit OpenWindow(unsigned most) : most(std::max(1u, most)) {}
  std::mutex mu;
  const unsigned most;
  unsigned opening = 0;
  // A held page whose answer is in has its signatures checked meanwhile, one
  // page at a time: the pull is busy on one core then (reading the document
  // list), and more pages at once would take its core from it.
  bool checking = false;
  // The chain's pages in the order they were asked for.
  std::vector<std::pair<const PageAheadState*, std::weak_ptr<PageAheadState>>> pages;

  bool take_place() {
    std::lock_guard lock(mu);
    if (opening >= most) return false;
    ++opening;
    return true;
  }
  void give_back() {
    std::lock_guard lock(mu);
    --opening;
  }
  // The pages asked for after `page`.
  std::vector<std::weak_ptr<PageAheadState>> after(const PageAheadState* page) {
    std::lock_guard lock(mu);
    std::vector<std::weak_ptr<PageAheadState>> out;
    bool past = false;
    for (const auto& [raw, weak] : pages) {
      if (past) out.push_back(weak);
      past = past || raw == page;
    }
    return out;
  }
};

// One page asked for ahead. Its owners are the handle standing for it (or
// the page before it) and its fetch; the thread opening its changes owns
// nothing and is joined before the state goes, so it never outlives what it
// reads.
struct PageAheadState {
  explicit PageAheadState(net::any_io_executor ex) : executor(ex), done(ex, 1) {}
  ~PageAheadState() {
    if (opener.joinable()) opener.join();
    if (checker.joinable()) checker.join();
  }
  PageAheadState(const PageAheadState&) = delete;
  PageAheadState& operator=(const PageAheadState&) = delete;

  net::any_io_executor executor;
  std::shared_ptr<ServerAccount> account;
  std::shared_ptr<const void> keys_owner;
  ChangeChecks checks;
  std::string space;
  std::string own_actor;
  std::int64_t from = 0;
  std::int64_t limit = 0;
  int pages = 1;  // this page and those it may ask for after it
  bool chain_held = false;  // the pages asked for after it start held
  bool held = false;        // not opened before the pull lets it
  int let_after = 0;        // the pages after it, not asked for yet, that the pull let open
  bool opening = false;     // its opening started (or was done on the spot)
  std::shared_ptr<OpenWindow> window;

  std::mutex mu;
  bool abandoned = false;                // no handle stands for it: nothing more is started
  std::thread opener;                    // opens `result`'s changes; joined before `result` is read
  // While the page is held: checks the signatures of `result`'s changes into
  // `signed_by` (check_signatures); joined before `result` is opened or
  // taken, by whoever takes it from here.
  std::thread checker;
  bool checked = false;  // its check started (or is not to be)
  std::vector<std::string> signed_by;
  std::shared_ptr<PageAheadState> next;  // the page after it, once asked for
  std::optional<OpenedAhead> result;     // the answer, once it is in
  // Given once `result` is set and its opening started, on the executor.
  net::experimental::concurrent_channel<void(boost::system::error_code)> done;

  void finish(OpenedAhead out) {
    {
      std::lock_guard lock(mu);
      if (!result) result = std::move(out);
    }
    done.try_send(boost::system::error_code{});
  }
};

namespace {

// Pages opened at once: enough to keep the cores this process may run on
// busy, each opening taking kPullOpenThreads of them or more.
unsigned pages_opened_at_once() {
  return std::clamp<unsigned>(usable_cores() / kPullOpenThreads, 1, kPagesAhead);
}

// The threads of one page's opening: the cores left to each of the pages
// opened at once (some of them would stay idle with kPullOpenThreads alone
// where the cores are not a multiple of it).
unsigned open_threads() {
  return std::max(kPullOpenThreads, usable_cores() / pages_opened_at_once());
}

// Pages opened ahead run below the pull's own thread, which reads and
// writes the document list and the snapshots meanwhile and waits for
// nothing of theirs until it takes the page; the threads they start share
// their rank.
constexpr int kAheadNiceness = 5;

// The changes of the page the pull will likely open.
std::vector<bool> wanted_of(const PageAheadState& s, const std::vector<proto::ChangeDto>& changes) {
  std::vector<bool> wanted(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const proto::ChangeDto& c = changes[i];
    wanted[i] = c.seq && *c.seq > s.from && valid_server_id(c.doc) && c.actor != s.own_actor;
  }
  return wanted;
}

// The page's signature check, once it ended: joined by the caller, which
// alone took it from the state.
void join_checker(PageAheadState& s) {
  std::thread checker;
  {
    std::lock_guard lock(s.mu);
    checker = std::move(s.checker);
  }
  if (checker.joinable()) checker.join();
}

// Those changes opened as the pull opens them, their signatures not checked
// again where the check while the page was held found them good.
void open_ahead(PageAheadState& s, OpenedAhead& out) {
  join_checker(s);
  const std::vector<proto::ChangeDto>& changes = out.page->changes;
  const std::vector<bool> wanted = wanted_of(s, changes);
  std::vector<crypto::CryptoResult<repo::PulledChange>> opened =
      open_pulled_changes(s.checks, changes, wanted, open_threads(), &s.signed_by);
  out.opened.resize(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (wanted[i]) out.opened[i] = std::move(opened[i]);
}

void open_waiting(OpenWindow& window, const PageAheadState* after);

// Opens the page's changes in the place it took, then gives the place to
// the next page waiting for one.
void open_result(PageAheadState& s) {
  lower_this_thread_rank(kAheadNiceness);
  try {
    open_ahead(s, *s.result);
  } catch (...) {
    record_panic(std::current_exception());
    s.result->opened.clear();  // nothing opened here: the pull opens them itself
  }
  s.window->give_back();
  open_waiting(*s.window, &s);
}

// The threads one page's signature check takes: the cores this process may
// run on but the pull's own.
unsigned check_threads() { return std::clamp<unsigned>(usable_cores(), 2, kPullOpenThreads + 1) - 1; }

void check_waiting(OpenWindow& window, const PageAheadState* after);

// Checks the held page's signatures in the place it took, then gives the
// place to the next held page waiting for one.
void check_result(PageAheadState& s) {
  lower_this_thread_rank(kAheadNiceness);
  try {
    const std::vector<proto::ChangeDto>& changes = s.result->page->changes;
    s.signed_by = check_signatures(s.checks, changes, wanted_of(s, changes), check_threads());
  } catch (...) {
    record_panic(std::current_exception());
    s.signed_by.clear();  // each checked by its open
  }
  {
    std::lock_guard lock(s.window->mu);
    s.window->checking = false;
  }
  check_waiting(*s.window, &s);
}

// Under the state's lock: starts the check of a held page's signatures on a
// thread when its answer is in and no other page is being checked.
void start_checking(PageAheadState& s) {
  if (!s.result || !s.result->page || !s.held || s.opening || s.checked || s.abandoned) return;
  {
    std::lock_guard lock(s.window->mu);
    if (s.window->checking) return;
    s.window->checking = true;
  }
  s.checked = true;
  try {
    s.checker = std::thread([raw = &s] { check_result(*raw); });
  } catch (const std::system_error&) {
    std::lock_guard lock(s.window->mu);
    s.window->checking = false;  // not checked ahead: its open checks it
  }
}

// The first held page after `after` whose answer waits for its check.
void check_waiting(OpenWindow& window, const PageAheadState* after) {
  for (const std::weak_ptr<PageAheadState>& page : window.after(after)) {
    const std::shared_ptr<PageAheadState> state = page.lock();
    if (!state) continue;
    std::lock_guard lock(state->mu);
    if (!state->result || !state->result->page || !state->held || state->opening || state->checked ||
        state->abandoned)
      continue;
    start_checking(*state);
    return;
  }
}

enum class Opening : std::uint8_t {
  none,     // not now: held, no answer yet, begun already, or no place free
  started,  // on a thread of its own, or nothing to open
  here,     // no thread to be had: the caller opens it, once the lock is let go
};

// Under the state's lock: starts the opening of its changes on a thread
// when its answer is in, the pull lets it open and a place is free.
Opening start_opening(PageAheadState& s) {
  if (!s.result || s.held || s.opening || s.abandoned) return Opening::none;
  if (!s.result->page) {
    s.opening = true;
    return Opening::started;
  }
  if (!s.window->take_place()) return Opening::none;
  s.opening = true;
  try {
    s.opener = std::thread([raw = &s] { open_result(*raw); });
  } catch (const std::system_error&) {
    return Opening::here;
  }
  return Opening::started;
}

// The first page after `after` that waits for a place, started in the one
// `after` gave back (pages open in the order they were asked for). The
// pages after it are held by the chain's owners, which join `after`'s
// opening before they let go of them.
void open_waiting(OpenWindow& window, const PageAheadState* after) {
  for (const std::weak_ptr<PageAheadState>& page : window.after(after)) {
    const std::shared_ptr<PageAheadState> state = page.lock();
    if (!state) continue;
    Opening started = Opening::none;
    {
      std::lock_guard lock(state->mu);
      const bool waits = state->result && state->result->page && !state->held && !state->opening && !state->abandoned;
      if (!waits) continue;
      started = start_opening(*state);
    }
    if (started == Opening::here) open_result(*state);
    return;
  }
}

std::shared_ptr<PageAheadState> ask_ahead(net::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                                          std::shared_ptr<const void> keys_owner, ChangeChecks checks,
                                          std::string space, std::int64_t from, std::int64_t limit,
                                          std::string own_actor, int pages, bool held, int let_open,
                                          std::shared_ptr<OpenWindow> window);

// Sets the state's answer, starts the opening of its changes and asks for
// the page after it while pages are left.
net::awaitable<void> fetch_ahead(std::shared_ptr<PageAheadState> state_param) {
  std::shared_ptr<PageAheadState> state = state_param;
  PageAheadState& s = *state;
  const std::string token = s.account->token();
  auto call = transport::get_changes(*s.account->transport(), token, s.space, s.from, s.limit);
  auto page = co_await std::move(call);
  OpenedAhead out{std::move(page), {}, {}};
  const bool answered = bool(out.page);
  std::optional<std::int64_t> next_from;
  if (answered && out.page->has_more && !out.page->changes.empty()) next_from = out.page->changes.back().seq;
  bool open_here = false;
  {
    std::lock_guard lock(s.mu);
    s.result = std::move(out);
    if (!s.abandoned) {
      // No thread to be had: opened here.
      if (answered) open_here = start_opening(s) == Opening::here;
      if (answered) start_checking(s);
      if (s.pages > 1 && next_from && *next_from > s.from)
        s.next = ask_ahead(s.executor, s.account, s.keys_owner, s.checks, s.space, *next_from, s.limit, s.own_actor,
                           s.pages - 1, s.chain_held, s.let_after, s.window);
    }
  }
  if (open_here) open_result(s);
  s.done.try_send(boost::system::error_code{});
}

std::shared_ptr<PageAheadState> ask_ahead(net::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                                          std::shared_ptr<const void> keys_owner, ChangeChecks checks,
                                          std::string space, std::int64_t from, std::int64_t limit,
                                          std::string own_actor, int pages, bool held, int let_open,
                                          std::shared_ptr<OpenWindow> window) {
  auto state = std::make_shared<PageAheadState>(executor);
  state->account = std::move(account);
  state->keys_owner = std::move(keys_owner);
  state->checks = std::move(checks);
  state->space = std::move(space);
  state->own_actor = std::move(own_actor);
  state->from = from;
  state->limit = limit;
  state->pages = pages;
  state->chain_held = held;
  state->held = held && let_open <= 0;
  state->let_after = let_open - 1;
  state->window = std::move(window);
  {
    std::lock_guard lock(state->window->mu);
    state->window->pages.emplace_back(state.get(), state);
  }
  net::co_spawn(executor, fetch_ahead(state), [state](std::exception_ptr e) {
    // A fetch that threw is reported as a failed answer, where the pull
    // would have met it.
    if (e) state->finish(OpenedAhead{fail(SyncError::internal("changes not fetched: " + record_panic(e))), {}, {}});
  });
  return state;
}


}  // namespace

PageAhead PageAhead::start(net::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                           std::shared_ptr<const void> keys_owner, ChangeChecks checks, std::string space,
                           std::int64_t from, std::int64_t limit, std::string own_actor, int pages, bool held,
                           unsigned at_once) {
  PageAhead out;
  auto window = std::make_shared<OpenWindow>(at_once ? at_once : pages_opened_at_once());
  out.state_ = ask_ahead(std::move(executor), std::move(account), std::move(keys_owner), std::move(checks),
                         std::move(space), from, limit, std::move(own_actor), std::max(1, pages), held, 0,
                         std::move(window));
  return out;
}

PageAhead::PageAhead(PageAhead&& other) noexcept : state_(std::move(other.state_)) {}

PageAhead& PageAhead::operator=(PageAhead&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

PageAhead::~PageAhead() { drop(); }

std::int64_t PageAhead::from() const { return state_ ? state_->from : 0; }
std::int64_t PageAhead::limit() const { return state_ ? state_->limit : 0; }

void PageAhead::drop() {
  std::shared_ptr<PageAheadState> state = std::move(state_);
  state_.reset();
  while (state) {
    std::thread opener;
    std::shared_ptr<PageAheadState> next;
    {
      std::lock_guard lock(state->mu);
      state->abandoned = true;
      opener = std::move(state->opener);
      next = std::move(state->next);
    }
    if (opener.joinable()) opener.join();
    join_checker(*state);
    state = std::move(next);
  }
}

void PageAhead::open(int pages) {
  std::shared_ptr<PageAheadState> state = state_;
  for (int i = 0; state && i < pages; ++i) {
    bool open_here = false;
    std::shared_ptr<PageAheadState> next;
    {
      std::lock_guard lock(state->mu);
      state->held = false;
      // An answer already in and not yet opening opens now, or once a
      // place is free; one still coming opens as it arrives.
      open_here = start_opening(*state) == Opening::here;
      next = state->next;
      // The pages not asked for yet are let open as they come.
      if (!next) state->let_after = std::max(state->let_after, pages - i - 1);
    }
    if (open_here) open_result(*state);
    state = std::move(next);
  }
}

net::awaitable<OpenedAhead> PageAhead::take() {
  // This page and those after it up to the usual number ahead.
  open(kPagesAhead);
  std::shared_ptr<PageAheadState> state = std::move(state_);
  state_.reset();
  auto wait = state->done.async_receive(net::use_awaitable);
  co_await std::move(wait);
  std::thread opener;
  {
    std::lock_guard lock(state->mu);
    // One still waiting for a place is opened by the pull itself.
    state->opening = true;
    opener = std::move(state->opener);
    state_ = std::move(state->next);
  }
  // The opening of one page, which the pull would do itself otherwise.
  if (opener.joinable()) opener.join();
  join_checker(*state);
  std::lock_guard lock(state->mu);
  OpenedAhead out = std::move(*state->result);
  out.signed_by = std::move(state->signed_by);
  co_return out;
}

}  // namespace plumwick::sync
