// An application state over a temporary data folder with an in-memory
// keyring, a fake monotonic clock for the repositories and a recording
// shell attached.
#pragma once

#include <atomic>
#include <memory>

#include "common/testing/temp_dir.h"
#include "desktop/runtime.h"
#include "desktop/shell/recording_shell.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/local_key.h"

namespace plumwick::desktop::testing {

struct StateFixture {
  explicit StateFixture(SyncStarter start_sync = {}) {
    keys = std::make_shared<app::MemoryKeyStore>();
    AppStateOptions o;
    o.env = std::move(*app::AppEnv::open(dir.path()));
    o.runtime = std::move(*Runtime::build());
    o.keys = keys;
    o.start_sync = std::move(start_sync);
    o.repo_hooks.mono_ms = [this] { return mono->load(); };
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

  plumwick::testing::TempDir dir;
  std::shared_ptr<app::MemoryKeyStore> keys;
  std::shared_ptr<std::atomic<std::int64_t>> mono = std::make_shared<std::atomic<std::int64_t>>(1000);
  RecordingShell shell;
  std::shared_ptr<AppState> st;
};

}  // namespace plumwick::desktop::testing
