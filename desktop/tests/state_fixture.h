// An application state over a temporary data folder with an in-memory
// keyring, a fake monotonic clock for the repositories and a recording
// shell attached; given a manual wait clock, its background delays move
// only with that clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/testing/temp_dir.h"
#include "desktop/base/runtime.h"
#include "desktop/base/wait_clock.h"
#include "desktop/lib/commands.h"
#include "desktop/testing/recording_shell.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/local_key.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::testing {

struct StateFixture {
  explicit StateFixture(SyncStarter start_sync = {}, std::shared_ptr<WaitClock> wait_clock = {})
      : clock(std::move(wait_clock)) {
    keys = std::make_shared<app::MemoryKeyStore>();
    AppStateOptions o;
    o.env = std::move(*app::AppEnv::open(dir.path()));
    o.runtime = std::move(*Runtime::build());
    o.keys = keys;
    o.start_sync = std::move(start_sync);
    o.repo_hooks.mono_ms = [this] { return mono->load(); };
    o.clock = clock;
    st = AppState::create(std::move(o));
    st->attach_shell(&shell);
  }
  ~StateFixture() {
    st->stop_threads();
    st->runtime().shutdown();
    st->attach_shell(nullptr);
  }

  std::string add_account() { return st->env().add_account("new", 1).value().id; }
  AccountPtr open(const std::string& id) { return st->open_account(id).value(); }

  std::shared_ptr<WaitClock> clock;  // none: the system's
  plumwick::testing::TempDir dir;
  std::shared_ptr<app::MemoryKeyStore> keys;
  std::shared_ptr<std::atomic<std::int64_t>> mono = std::make_shared<std::atomic<std::int64_t>>(1000);
  RecordingShell shell;
  std::shared_ptr<AppState> st;
};

// Moves the manual clock on by `step` until `done()` holds, letting the
// background threads run between steps; gives `done()` (false after `steps`
// steps).
template <class Done>
bool advance_until(WaitClock& clock, std::chrono::milliseconds step, Done done, int steps = 1000) {
  for (int i = 0; i < steps && !done(); ++i) {
    clock.advance(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// One account with one page ("Inicio" in the personal space) and the command
// table, whose bodies `run` calls in-process as the dispatcher does.
class OnePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
    auto repo = ws->repo().value();
    page = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Inicio"), std::nullopt,
                             std::nullopt, {})
               .value();
  }
  // An answer written as text is read back, as a shell that takes values does.
  CommandResult run(const std::string& name, const json::Value& args) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && (entry->handler || entry->text_handler)) << name;
    if (!entry || !(entry->handler || entry->text_handler)) return err("no command " + name);
    Call c{*fx.st, name, Args(name, args)};
    if (!entry->text_handler) return entry->handler(c);
    auto text = PW_TRY(entry->text_handler(c));
    return json::parse(text.text);
  }

  StateFixture fx;
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::string account;
  AccountPtr ws;
  std::string page;
};

}  // namespace plumwick::desktop::testing
