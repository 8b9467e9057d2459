// The scheduler and the sync status: the status and log of each pass
// result, the back-off, the loop's wake-ups and end, the process-wide pass
// gate, the initial status and the revoked state; and the outbox watcher.
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/sync/docs/unsynced_pages.h"
#include "engine/sync/pass/outbox_watcher.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/docs/sync_status.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/pass/tests/pass_fixture.h"
#include "engine/sync/testing/devices.h"

namespace plumwick::sync {
namespace scheduler_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync_test::eventually;

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Results handed out by a scripted pass, one per call (then success).
struct Passes {
  std::mutex mu;
  std::vector<SyncResult<void>> results;
  std::vector<std::string> states_seen;  // the status while the pass ran
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::chrono::milliseconds length{0};
  std::function<void(int)> during;
};
Passes* passes = nullptr;

Step<void> scripted_pass(SyncContext& ctx) {
  const int call = passes->calls++;
  passes->most = std::max(passes->most.load(), ++passes->inside);
  {
    std::lock_guard lock(passes->mu);
    passes->states_seen.push_back(ctx.status.current().state);
  }
  if (passes->during) passes->during(call);
  if (passes->length.count()) co_await pause(passes->length);
  --passes->inside;
  std::lock_guard lock(passes->mu);
  if (static_cast<std::size_t>(call) < passes->results.size()) co_return passes->results[call];
  co_return SyncResult<void>{};
}

class Scheduler : public testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    passes = &p;
    // The new workspace's own first changes are not this test's.
    with_repo([](repo::Repo& repo) { ASSERT_TRUE(repo.db().run("DELETE FROM outbox")); });
  }
  void TearDown() override {
    passes = nullptr;
    AccountFixture::TearDown();
  }
  SyncResult<void> once(SyncContext& ctx) {
    return run([&]() { return guarded_pass(ctx, scripted_pass); });
  }
  void add_outbox_row(const std::string& doc) {
    with_repo([&](repo::Repo& repo) {
      ASSERT_TRUE(repo.db().run(
          "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) VALUES ('s', ?1, 3, 1, 0, "
          "X'7B7D', X'', 0, '00000000000000aa')",
          doc));
    });
  }
  void drop_outbox_row() {
    with_repo([](repo::Repo& repo) { ASSERT_TRUE(repo.db().run("DELETE FROM outbox WHERE id = (SELECT MIN(id) FROM outbox)")); });
  }
  Passes p;
};

TEST_F(Scheduler, EachPassResultGivesItsStatusAndLogLine) {
  const struct {
    SyncResult<void> result;
    std::string state;
    std::optional<std::string> code, text;
    std::optional<std::string> log;
  } cases[] = {
      {SyncResult<void>{}, "idle", std::nullopt, std::nullopt, std::nullopt},
      {transport::fail(SyncError::offline("refused")), "offline", std::nullopt, std::nullopt,
       "pass failed: server unreachable: refused"},
      {transport::fail(SyncError::server("rate_limited", "slow down")), "error", "rate_limited", "slow down",
       "pass failed: rate_limited: slow down"},
      {transport::fail(SyncError::integrity("bad chain")), "error", "tampered", "integrity: bad chain",
       "pass failed: integrity: bad chain"},
      {transport::fail(SyncError::key_unavailable("space s")), "error", "key_epoch_stale", "key unavailable: space s",
       "pass failed: key unavailable: space s"},
      {transport::fail(SyncError::internal("disk full")), "error", "internal", "disk full", "pass failed: disk full"},
  };
  auto ctx = context();
  std::optional<std::int64_t> last_sync;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " " + c.code.value_or(""));
    p.results = {c.result};
    p.calls = 0;
    p.states_seen.clear();
    lines->take();
    EXPECT_EQ(once(*ctx).has_value(), c.result.has_value());
    EXPECT_EQ(p.states_seen, std::vector<std::string>{"syncing"});
    const SyncStatus s = ctx->status.current();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.error_code, c.code);
    EXPECT_EQ(s.error, c.text);
    if (c.result) {
      ASSERT_TRUE(s.last_sync_at);
      last_sync = s.last_sync_at;
    }
    // A failed pass never moves the last successful sync.
    EXPECT_EQ(s.last_sync_at, last_sync);
    const auto warnings = lines->messages(kSchedulerTarget);
    EXPECT_EQ(warnings, c.log ? std::vector<std::string>{*c.log} : std::vector<std::string>{});
  }
  // The last success was written where a new context finds it.
  EXPECT_EQ(stored_context()->status.current().last_sync_at, last_sync);
}

TEST_F(Scheduler, APageRefusedOrNotBroughtUpToDateIsNamedWithItsTitleAndReason) {
  std::string space;
  std::int64_t first = 0, rows = 0;
  with_repo([&](repo::Repo& repo) {
    space = repo.personal_space();
    ASSERT_TRUE(repo.edit("plan", repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
      e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), "Plan"); });
    }));
    ASSERT_TRUE(repo.set_title("plan", "Plan de mayo"));
    first = store::query_int(repo.db(), "SELECT MIN(id) FROM outbox WHERE doc_id = 'plan'").value_or(0);
    rows = store::query_int(repo.db(), "SELECT COUNT(*) FROM outbox WHERE doc_id = 'plan'").value_or(0);
    ASSERT_TRUE(store::reject_outbox(repo.db(), first, "role_forbidden", std::string_view("role does not allow this")));
    ASSERT_TRUE(report_unsynced(repo, {space, "plan", "a change of it does not verify: x", "change_invalid", {}}));
  });
  ASSERT_GE(rows, 2);
  add_outbox_row("other");
  auto ctx = context();
  ASSERT_TRUE(once(*ctx));
  const SyncStatus s = ctx->status.current();
  EXPECT_EQ(s.pending, rows);  // the other document's row and the rows held behind the refusal
  EXPECT_EQ(s.refused, (std::vector<proto::RefusedPage>{
                           {"plan", space, "Plan de mayo", "role_forbidden: role does not allow this", "role_forbidden", rows}}));
  // A page not brought up to date is named with its title too.
  EXPECT_EQ(s.unsynced, (std::vector<proto::UnsyncedPage>{
                            {space, "plan", "a change of it does not verify: x", "change_invalid", "Plan de mayo"}}));
  // Nothing was dropped.
  with_repo([&](repo::Repo& repo) {
    EXPECT_EQ(store::query_int(repo.db(), "SELECT COUNT(*) FROM outbox WHERE doc_id = 'plan'"), rows);
  });
}

TEST_F(Scheduler, ARevokedDeviceKeepsItsLastSyncAndPendingAndStopsTheLoop) {
  add_outbox_row("d1");
  add_outbox_row("d2");
  with_repo([](repo::Repo& repo) { ASSERT_TRUE(store::sync_kv_put(repo.db(), "last_sync_at", "+1700")); });
  auto ctx = stored_context();
  set_status(*ctx, "idle");
  p.results = {transport::fail(SyncError::server("device_revoked", "gone"))};
  LoopOptions options;
  options.pass = scripted_pass;
  options.first_backoff = 1ms;
  auto loop = asio::co_spawn(io, sync_loop(ctx, options), asio::use_future);
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(p.calls.load(), 1);
  EXPECT_TRUE(ctx->stop.load());
  const SyncStatus s = ctx->status.current();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error_code, "device_revoked");
  EXPECT_EQ(s.error, "this device was revoked");
  EXPECT_EQ(s.last_sync_at, 1700);
  EXPECT_EQ(s.pending, 2);
  // A pass that was under way when the revocation came ends after it: the
  // device is still shown revoked, with its counts brought up to date.
  add_outbox_row("d3");
  set_status(*ctx, "idle");
  const SyncStatus after = ctx->status.current();
  EXPECT_EQ(after.state, "error");
  EXPECT_EQ(after.error_code, "device_revoked");
  EXPECT_EQ(after.pending, 3);
}

TEST_F(Scheduler, TheFirstPassRunsAtOnceAndSignalsDuringAPassGiveOneMore) {
  auto ctx = context();
  p.length = 50ms;
  p.during = [ctx](int call) {
    if (call == 0)
      for (int i = 0; i < 3; ++i) ctx->wake.notify();
  };
  LoopOptions options;
  options.pass = scripted_pass;
  auto loop = asio::co_spawn(io, sync_loop(ctx, options), asio::use_future);
  EXPECT_TRUE(eventually([&] { return p.calls.load() >= 2; }, 5s));
  std::this_thread::sleep_for(300ms);  // and no third
  EXPECT_EQ(p.calls.load(), 2);
  ctx->halt();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
}

TEST_F(Scheduler, FailedPassesPauseForADoublingBackOffUpToThePollInterval) {
  std::vector<long> pauses;
  std::chrono::nanoseconds b = kFirstBackoff;
  for (int i = 0; i < 10; ++i) {
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(b).count());
    b = next_backoff(b, kPollInterval);
  }
  EXPECT_EQ(pauses, (std::vector<long>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));

  // In the loop: with a poll interval of 400 ms and a first pause of 50 ms,
  // three failures pause 50, 100 and 200 ms, and a success resets it.
  auto ctx = context();
  p.results = {transport::fail(SyncError::offline("a")), transport::fail(SyncError::offline("b")),
               transport::fail(SyncError::offline("c"))};
  std::vector<std::chrono::steady_clock::time_point> starts;
  p.during = [&](int) { starts.push_back(std::chrono::steady_clock::now()); };
  LoopOptions options;
  options.pass = scripted_pass;
  options.poll = 400ms;
  options.first_backoff = 50ms;
  auto loop = asio::co_spawn(io, sync_loop(ctx, options), asio::use_future);
  // The failures pause 50, 100 and 200 ms, each time followed by the wait,
  // which a signal ends at once.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (p.calls.load() < 4 && std::chrono::steady_clock::now() < until) {
    ctx->wake.notify();
    std::this_thread::sleep_for(10ms);
  }
  ctx->halt();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  ASSERT_GE(starts.size(), 4u);
  const auto gap = [&](int i) { return starts[i + 1] - starts[i]; };
  EXPECT_GE(gap(0), 50ms);
  EXPECT_GE(gap(1), 100ms);
  EXPECT_GE(gap(2), 200ms);
  EXPECT_LT(gap(0), gap(2));
}

// The shell's stop: every task of the side (the loop, the outbox watcher,
// the live session, each parked in one of the context's own signals) ends,
// and nothing is left holding the context.
TEST_F(Scheduler, AStoppedSideLeavesNothingHoldingItsContext) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "not live");
    std::shared_ptr<SyncRunner> side = SyncRunner::open(server_account, live);
    std::weak_ptr<SyncContext> weak = side->context();
    side->start(io.get_executor());
    // The first pass (the server is not there) and the live connection's
    // first attempt have run; the tasks wait.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(weak.expired());
    side->stop();
    side.reset();
    for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(Scheduler, AtMostTwoPassesRunInTheProcess) {
  p.length = 60ms;
  std::vector<std::shared_ptr<SyncContext>> ctxs = {context(), context(), context()};
  std::vector<std::future<SyncResult<void>>> running;
  for (auto& c : ctxs) running.push_back(asio::co_spawn(io, guarded_pass(*c, scripted_pass), asio::use_future));
  for (auto& r : running) EXPECT_TRUE(r.get());
  EXPECT_EQ(p.calls.load(), 3);
  EXPECT_EQ(p.most.load(), 2);
  EXPECT_EQ(pass_gate().available(), 2);
}

// A runtime torn down while its passes run or wait for the gate: the
// permits its passes held come back, a permit is never handed to a waiter
// that cannot run any more, and passes of the runtime that goes on still run
// two at a time.
TEST_F(Scheduler, ARuntimeTornDownWhilePassesWaitLeavesTheGateWhole) {
  struct Other {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    void spawn(SyncContext& ctx) { asio::co_spawn(io, guarded_pass(ctx, scripted_pass), asio::detached); }
    ~Other() {
      work.reset();
      io.stop();
      thread.join();
    }
  };
  const auto calls_reach = [&](int n) {
    for (int i = 0; i < 500 && p.calls.load() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(p.calls.load(), n);
    std::this_thread::sleep_for(50ms);  // a waiter queued behind them is parked by now
  };

  // Two passes of the torn-down runtime hold both permits, a third waits.
  p.length = 60s;
  {
    std::vector<std::shared_ptr<SyncContext>> ctxs = {context(), context(), context()};
    auto other = std::make_unique<Other>();
    for (auto& c : ctxs) other->spawn(*c);
    calls_reach(2);
    EXPECT_EQ(pass_gate().available(), 0);
    other.reset();
  }
  EXPECT_EQ(pass_gate().available(), 2);
  p.inside = 0;  // the two passes ended with their runtime

  // The runtime that goes on holds both; one of the other's waits and is
  // torn down; the permits go back to the gate, not to it.
  p.length = 300ms;
  std::vector<std::shared_ptr<SyncContext>> ctxs = {context(), context(), context()};
  std::vector<std::future<SyncResult<void>>> running;
  for (int i = 0; i < 2; ++i)
    running.push_back(asio::co_spawn(io, guarded_pass(*ctxs[i], scripted_pass), asio::use_future));
  calls_reach(4);
  {
    auto other = std::make_unique<Other>();
    other->spawn(*ctxs[2]);
    std::this_thread::sleep_for(50ms);
  }
  for (auto& r : running) EXPECT_TRUE(r.get());
  EXPECT_EQ(p.calls.load(), 4);
  EXPECT_EQ(pass_gate().available(), 2);

  p.length = 60ms;
  p.most = 0;
  running.clear();
  for (auto& c : ctxs) running.push_back(asio::co_spawn(io, guarded_pass(*c, scripted_pass), asio::use_future));
  for (auto& r : running) EXPECT_TRUE(r.get());
  EXPECT_EQ(p.most.load(), 2);
  EXPECT_EQ(pass_gate().available(), 2);
}

TEST_F(Scheduler, TheInitialLastSyncIsReadOnlyFromASignedDecimal) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"+1700000000000", 1700000000000}, {"-5", -5}, {"42", 42}, {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
      {"9223372036854775808", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_last_sync(text), want);
  }
  with_repo([](repo::Repo& repo) { ASSERT_TRUE(store::sync_kv_put(repo.db(), "last_sync_at", "+99")); });
  const SyncStatus s = stored_context(true)->status.current();
  EXPECT_EQ(s, (SyncStatus{"idle", std::nullopt, std::nullopt, 99, false, 0, {}, {}}));
}

TEST_F(Scheduler, TeamEventsReachOnlyReceiversSubscribedBeforeThem) {
  proto::SyncEvent e;
  e.kind = proto::SyncEvent::Kind::roster_invalid;
  e.space = "s1";
  e.why = "bad";
  server_account->emit_event(e);  // nobody listens: dropped
  auto rx = server_account->team_events().subscribe();
  e.space = "s2";
  server_account->emit_event(e);
  auto [got, value] = rx.recv(1s);
  ASSERT_EQ(got, RecvStatus::value);
  EXPECT_EQ(json::to_text(*value), R"({"t":"rosterInvalid","space":"s2","why":"bad"})");
  EXPECT_EQ(rx.recv(10ms).first, RecvStatus::timeout);
}

TEST_F(Scheduler, TheOutboxWatcherWakesTheSchedulerOrTheLivePush) {
  add_outbox_row("d1");
  add_outbox_row("d2");
  add_outbox_row("d3");
  auto ctx = context(/*live=*/true);
  auto cycles = std::make_shared<std::atomic<std::int64_t>>(0);
  auto watcher = asio::co_spawn(io, outbox_watch(ctx, 20ms, cycles), asio::use_future);
  const auto consume = [&](WakeSignal& w) { return run([&]() { return w.wait_for(1ms); }) == Woken::signal; };
  // Until a whole cycle has looked at the outbox since the call (the one
  // under way may have counted before it).
  const auto looked = [&] {
    const std::int64_t from = cycles->load();
    return eventually([&] { return cycles->load() >= from + 2; });
  };

  // Live connection down: the scheduler, once per change of the count.
  ASSERT_TRUE(looked());
  EXPECT_TRUE(consume(ctx->wake));
  EXPECT_FALSE(consume(ctx->live_push_wake));
  EXPECT_EQ(ctx->status.current().pending, 3);
  ASSERT_TRUE(looked());
  EXPECT_FALSE(consume(ctx->wake));

  // Connected, every pending document followed: the live push alone.
  ctx->live_connected = true;
  ctx->live_docs.replace({"d1", "d2", "d3"});
  drop_outbox_row();
  ASSERT_TRUE(looked());
  EXPECT_TRUE(consume(ctx->live_push_wake));
  EXPECT_FALSE(consume(ctx->wake));
  EXPECT_EQ(ctx->status.current().pending, 2);

  // Connected, a document not followed: both.
  ctx->live_docs.replace({"d1"});
  drop_outbox_row();
  ASSERT_TRUE(looked());
  EXPECT_TRUE(consume(ctx->live_push_wake));
  EXPECT_TRUE(consume(ctx->wake));

  // From 1 to 0: nothing is signalled, pending becomes 0.
  drop_outbox_row();
  ASSERT_TRUE(looked());
  EXPECT_FALSE(consume(ctx->wake));
  EXPECT_FALSE(consume(ctx->live_push_wake));
  EXPECT_EQ(ctx->status.current().pending, 0);

  // While the pass pushes, the scheduler is left alone. Once its push has
  // ended, rows still waiting after the count moved wake it (even at the
  // count last seen); an emptied outbox does not, nor rows the pass held
  // back without the count moving.
  ctx->live_connected = false;
  const struct {
    int added, sent_while_pushing;
    bool wakes;
  } pushes[] = {{2, 1, true}, {2, 2, false}, {1, 0, false}};
  for (const auto& c : pushes) {
    SCOPED_TRACE(::testing::Message() << c.added << " " << c.sent_while_pushing);
    for (int i = 0; i < c.added; ++i) add_outbox_row("d4");
    ASSERT_TRUE(looked());
    (void)consume(ctx->wake);
    ctx->pass_pushing = true;
    for (int i = 0; i < c.sent_while_pushing; ++i) drop_outbox_row();
    ASSERT_TRUE(looked());
    EXPECT_FALSE(consume(ctx->wake));
    ctx->pass_pushing = false;
    ASSERT_TRUE(looked());
    EXPECT_EQ(consume(ctx->wake), c.wakes);
    ASSERT_TRUE(looked());
    EXPECT_FALSE(consume(ctx->wake));
    with_repo([](repo::Repo& repo) { ASSERT_TRUE(repo.db().run("DELETE FROM outbox")); });
    ASSERT_TRUE(looked());
  }

  // A revoked device: the watcher ends at its next cycle.
  mark_revoked(*ctx);
  ASSERT_EQ(watcher.wait_for(2s), std::future_status::ready);

  const struct {
    std::vector<std::string> docs;
    std::set<std::string> live;
    bool needed;
  } cases[] = {
      {{"a"}, {}, true}, {{}, {}, false}, {{"a", "b"}, {"a", "b"}, false}, {{"a", "c"}, {"a", "b"}, true}, {{}, {"a"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(scheduler_needed(c.docs, c.live), c.needed);
}

}  // namespace scheduler_test
}  // namespace plumwick::sync
