#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "crdt/doc/path.h"
#include "desktop/background/events.h"
#include "desktop/background/keyring_watchdog.h"
#include "desktop/background/save_loop.h"
#include "desktop/state/change_notices.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace app_state_test {
using testing::StateFixture;
using namespace std::chrono_literals;

// A page opened and edited without being saved yet.
std::string edited_open_page(AccountWorkspace& ws) {
  auto repo = ws.repo().value();
  std::string page =
      repo->create_page(store::ParentRef::space(repo->personal_space()), "Notas", std::nullopt, std::nullopt, {})
          .value();
  EXPECT_TRUE(repo->open_page(page));
  EXPECT_TRUE(repo->edit_open_page(page, [](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"m", "fullWidth"}, json::Value(true)); });
  }));
  (void)repo->take_changes();
  return page;
}

bool unsaved(AccountWorkspace& ws, const std::string& page) {
  return ws.repo().value()->open_doc(page)->last_edit_at != 0;
}

class FakeSync final : public SyncSide {
 public:
  void stop() override { ++stops; }
  bool doc_is_live(std::string_view doc) override { return live.contains(std::string(doc)); }
  void live_changes_saved() override { ++live_saves; }
  std::set<std::string> live;
  int stops = 0;
  int live_saves = 0;
};

TEST(AppStateTest, AccountsAreFoundByExactIdAndOpenedOnce) {
  StateFixture f;
  const std::string id = f.add_account();
  auto ws = f.open(id);
  EXPECT_EQ(ws->dir, f.dir.path() / "accounts" / id);
  EXPECT_TRUE(std::filesystem::exists(ws->dir / "lk.ref"));
  EXPECT_EQ(f.st->account(id).value(), ws);
  EXPECT_EQ(f.st->open_account(id).value(), ws);  // already open: the same workspace

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(f.st->account(upper).error().message, "unknown account " + upper);
  EXPECT_FALSE(f.st->open_account("../x"));

  // Concurrent opens of one id give one workspace.
  ASSERT_TRUE(f.st->close_account(id));
  std::vector<AccountPtr> got(4);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&] { slot = f.st->open_account(id).value(); });
  for (auto& t : threads) t.join();
  for (auto& w : got) EXPECT_EQ(w, got[0]);
  EXPECT_EQ(f.st->workspaces().size(), 1u);
}

TEST(AppStateTest, KeyProblemsMarkTheAccountUntilItOpens) {
  StateFixture f;
  const std::string id = f.add_account();
  f.open(id);
  ASSERT_TRUE(f.st->close_account(id));
  const auto saved = f.keys->entries;

  f.keys->fail_get = "bloqueado";
  EXPECT_FALSE(f.st->open_account(id));
  EXPECT_EQ(f.st->account_states(), (std::map<std::string, std::string>{{id, "unavailable"}}));

  f.keys->fail_get.reset();
  f.keys->entries.clear();
  auto gone = f.st->open_account(id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "llave local: la llave local ya no está en el llavero del sistema");
  EXPECT_EQ(f.st->account_states().at(id), "missing");
  EXPECT_FALSE(f.st->account(id));

  // The keyring answers again: the retry opens it and tells the interface.
  f.keys->entries = saved;
  EXPECT_EQ(retry_keyring_accounts(*f.st), 0u);
  EXPECT_TRUE(f.st->account(id));
  EXPECT_TRUE(f.st->account_states().empty());
  auto events = f.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "keyring");
  EXPECT_EQ(json::to_text(events[0].payload), R"({"opened":1,"left":0})");
}

TEST(AppStateTest, RetryDropsMarksOfAccountsNoLongerListed) {
  StateFixture f;
  const std::string id = f.add_account();
  f.open(id);
  ASSERT_TRUE(f.st->close_account(id));
  f.keys->fail_get = "bloqueado";
  EXPECT_FALSE(f.st->open_account(id));
  ASSERT_EQ(f.st->account_states().size(), 1u);
  ASSERT_TRUE(f.st->env().remove_account(id, 5));
  EXPECT_EQ(retry_keyring_accounts(*f.st), 0u);
  EXPECT_TRUE(f.st->account_states().empty());
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(AppStateTest, KeyringWatchdogGivesUpAtItsDeadlineAndARearmOpensTheAccount) {
  StateFixture f({}, WaitClock::manual());
  const KeyringWatch fast{.period = 20ms, .deadline = 150ms};
  arm_keyring_watchdog(*f.st, fast);  // nothing marked: no watchdog
  EXPECT_FALSE(f.st->keyring_deadline());

  const std::string id = f.add_account();
  f.open(id);
  ASSERT_TRUE(f.st->close_account(id));
  f.keys->fail_get = "bloqueado";
  ASSERT_FALSE(f.st->open_account(id));
  arm_keyring_watchdog(*f.st, fast);
  EXPECT_TRUE(f.st->keyring_deadline());
  f.clock->advance(140ms);
  EXPECT_TRUE(f.st->keyring_deadline());  // the deadline has not come
  EXPECT_TRUE(testing::advance_until(*f.clock, 20ms, [&] { return !f.st->keyring_deadline(); }));  // gave up
  EXPECT_EQ(f.st->account_states().size(), 1u);

  f.keys->fail_get.reset();
  arm_keyring_watchdog(*f.st, fast);
  // The account opens a moment before its notice is raised on the watchdog's thread.
  EXPECT_TRUE(testing::advance_until(*f.clock, 20ms, [&] { return !f.shell.events().empty(); }));
  EXPECT_TRUE(f.st->account(id));
  ASSERT_EQ(f.shell.events().size(), 1u);
  EXPECT_EQ(json::to_text(f.shell.events()[0].payload), R"({"opened":1,"left":0})");
}

TEST(AppStateTest, ClosingAnAccountSavesItsPagesAndStopsItsSync) {
  auto sync = std::make_shared<FakeSync>();
  StateFixture f([sync](AccountWorkspace&, bool) -> Result<std::shared_ptr<SyncSide>> { return sync; });
  const std::string id = f.add_account();
  auto ws = f.open(id);
  EXPECT_EQ(ws->sync(), sync);
  const std::string page = edited_open_page(*ws);
  ASSERT_TRUE(f.st->close_account(id));
  EXPECT_EQ(sync->stops, 1);
  EXPECT_FALSE(f.st->account(id));
  auto closed = ws->repo();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "la cuenta " + id + " está cerrada");

  // Reopened: the edit was saved.
  auto again = f.open(id);
  auto repo = again->repo().value();
  auto state = repo->load_doc(page).value();
  ASSERT_TRUE(state);
}

TEST(AppStateTest, ShutdownSavesEveryAccountOnceAndEndsTheShell) {
  auto sync = std::make_shared<FakeSync>();
  StateFixture f([sync](AccountWorkspace&, bool) -> Result<std::shared_ptr<SyncSide>> { return sync; });
  auto a = f.open(f.add_account());
  auto b = f.open(f.add_account());
  const std::string pa = edited_open_page(*a), pb = edited_open_page(*b);
  f.st->shutdown();
  f.st->shutdown();
  EXPECT_FALSE(unsaved(*a, pa));
  EXPECT_FALSE(unsaved(*b, pb));
  EXPECT_EQ(sync->stops, 2);
  EXPECT_EQ(f.shell.exit_code(), 0);
}

TEST(AppStateTest, AShutdownBeforeTheShellIsAttachedStillEndsIt) {
  StateFixture f;
  f.st->attach_shell(nullptr);
  f.st->shutdown();  // a signal during start-up
  EXPECT_FALSE(f.shell.exit_code());
  f.st->attach_shell(&f.shell);
  EXPECT_EQ(f.shell.exit_code(), 0);
}

TEST(EventsTest, PayloadKeepsFirstReportOrderAndFlags) {
  using C = repo::RepoChange;
  struct Case {
    std::vector<C> notices;
    std::string payload;
  };
  const Case cases[] = {
      {{C::outbox()}, R"({"account":"a","tree":false,"team":false,"outbox":true,"pages":[]})"},
      {{C::page("p2"), C::tree(), C::remote("p2"), C::page("p2"), C::page("p1"), C::team()},
       R"({"account":"a","tree":true,"team":true,"outbox":false,"pages":[{"id":"p2","kind":"stored"},)"
       R"({"id":"p2","kind":"remote"},{"id":"p1","kind":"stored"}]})"},
      // Each kind of page notice keeps its own kind, and a page id that looks
      // like another kind's stays an id.
      {{C::peers("p"), C::attachments("p"), C::remote("p"), C::peers("p"), C::page("remote:p")},
       R"({"account":"a","tree":false,"team":false,"outbox":false,"pages":[{"id":"p","kind":"peers"},)"
       R"({"id":"p","kind":"attachments"},{"id":"p","kind":"remote"},{"id":"remote:p","kind":"stored"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(ws_payload("a", c.notices)), c.payload);
}

TEST(EventsTest, NoticesWithinTheWindowBecomeOneEventPerAccountInArrivalOrder) {
  StateFixture f({}, WaitClock::manual());
  auto a = f.open(f.add_account());
  auto b = f.open(f.add_account());
  (void)a->repo().value()->take_changes();
  (void)b->repo().value()->take_changes();
  ASSERT_TRUE(start_events_thread(*f.st, 300ms));
  for (int i = 0; i < 10; ++i) b->repo().value()->notify_change(repo::RepoChange::page("p" + std::to_string(i % 2)));
  a->repo().value()->notify_change(repo::RepoChange::outbox());
  f.st->change_notices()->send("no-such-account");
  f.clock->advance(299ms);
  EXPECT_TRUE(f.shell.events().empty());  // the window is still open
  EXPECT_TRUE(testing::advance_until(*f.clock, 10ms, [&] { return f.shell.events().size() >= 2; }));
  auto events = f.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::to_text(events[0].payload),
            R"({"account":")" + b->id + R"(","tree":false,"team":false,"outbox":false,"pages":)"
            R"([{"id":"p0","kind":"stored"},{"id":"p1","kind":"stored"}]})");
  EXPECT_EQ(events[1].payload["account"], json::Value(a->id));
}

// A sync that writes thousands of pages sends its account id once a page:
// the id waits once, and the events thread, gathering for its window, is
// not woken by each of them.
TEST(EventsTest, AnAccountWaitsOnceAndAGatherTakesWhatCameInArrivalOrder) {
  auto clock = WaitClock::manual();
  ChangeNotices channel(clock);
  for (const char* id : {"b", "a", "b", "b", "a", "c"}) channel.send(id);
  EXPECT_EQ(channel.receive(), "b");
  channel.send("b");  // taken already: it waits again
  std::atomic<bool> gathered = false;
  std::vector<std::string> got;
  std::thread gather([&] {
    got = channel.gather_until(clock->now() + 50ms);
    gathered = true;
  });
  channel.send("a");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(gathered) << "a gather ends at its deadline, not at a send";
  clock->advance(50ms);
  gather.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "c", "b"}));
  // A receiver waiting for a first id is woken by the next send.
  std::thread later([&] { channel.send("d"); });
  EXPECT_EQ(channel.receive(), "d");
  later.join();
  channel.close();
  EXPECT_TRUE(channel.gather_until(clock->now() + 1h).empty());
  EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(SaveLoopTest, FlushesLiveAccountsEveryTickAndOthersEveryThird) {
  auto sync = std::make_shared<FakeSync>();
  bool with_sync = false;
  StateFixture f([&](AccountWorkspace&, bool) -> Result<std::shared_ptr<SyncSide>> {
    if (!with_sync) return std::shared_ptr<SyncSide>();
    return sync;
  });
  auto plain = f.open(f.add_account());
  with_sync = true;
  auto live = f.open(f.add_account());
  auto idle = f.open(f.add_account());  // no open document: never touched
  const std::string pp = edited_open_page(*plain), pl = edited_open_page(*live);
  sync->live.insert(pl);
  f.mono->fetch_add(150);  // past the live quiet time, not the other one

  save_tick(*f.st, 1);
  EXPECT_FALSE(unsaved(*live, pl));
  EXPECT_TRUE(live->repo().value()->fast_flush_docs().contains(pl));
  EXPECT_TRUE(unsaved(*plain, pp));
  EXPECT_TRUE(plain->repo().value()->fast_flush_docs().empty());
  // The live page's save wakes the live push; a tick that saves nothing
  // does not.
  EXPECT_EQ(sync->live_saves, 1);
  save_tick(*f.st, 2);
  EXPECT_EQ(sync->live_saves, 1);

  f.mono->fetch_add(700);
  save_tick(*f.st, 4);
  EXPECT_TRUE(unsaved(*plain, pp));
  save_tick(*f.st, 6);
  EXPECT_FALSE(unsaved(*plain, pp));
  EXPECT_FALSE(idle->repo().value()->has_open_docs());
}

// A live page is saved when its 100 ms quiet window ends, not at the tick
// after it; a page that is not live still waits for the third tick.
TEST(SaveLoopTest, SavesALivePageWhenItsQuietWindowEnds) {
  auto sync = std::make_shared<FakeSync>();
  StateFixture f([&](AccountWorkspace&, bool) -> Result<std::shared_ptr<SyncSide>> { return sync; },
                 WaitClock::manual());
  auto ws = f.open(f.add_account());
  const std::string live = edited_open_page(*ws), other = edited_open_page(*ws);
  sync->live.insert(live);
  ASSERT_TRUE(start_save_loop(*f.st, 100ms));
  std::this_thread::sleep_for(20ms);  // the loop has taken its first tick's time
  // Both edited again 30 ms into the first tick.
  const auto step = [&] {
    f.clock->advance(5ms);
    f.mono->fetch_add(5);
    std::this_thread::sleep_for(10ms);
  };
  for (int i = 0; i < 6; ++i) step();
  for (const std::string& page : {live, other}) ws->repo().value()->mark_open_doc_edited(page);
  const std::int64_t edited = f.mono->load();
  std::int64_t live_saved = 0, other_saved = 0;
  while (f.mono->load() < edited + 400 && (!live_saved || !other_saved)) {
    step();
    if (!live_saved && !unsaved(*ws, live)) live_saved = f.mono->load();
    if (!other_saved && !unsaved(*ws, other)) other_saved = f.mono->load();
  }
  EXPECT_GE(live_saved, edited + 100);
  EXPECT_LE(live_saved, edited + 140);  // the next tick would have been at +170
  EXPECT_EQ(sync->live_saves, 1);
  // 700 ms of quiet for the other page: not within these 400 ms.
  EXPECT_EQ(other_saved, 0);
}

TEST(SaveLoopTest, EndsSoonAfterShutdown) {
  StateFixture f;
  ASSERT_TRUE(start_save_loop(*f.st, 20ms));
  const auto t0 = std::chrono::steady_clock::now();
  f.st->stop_threads();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace app_state_test
}  // namespace plumwick::desktop
