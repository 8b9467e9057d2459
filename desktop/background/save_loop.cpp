#include "desktop/background/save_loop.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/log.h"
#include "desktop/state/app_state.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

namespace save_loop_local {
namespace {
constexpr const char* kTarget = "plumwick_desktop_lib";

void account_step(AccountWorkspace& ws, bool forced) {
  std::vector<std::string> live;
  std::shared_ptr<SyncSide> side = ws.sync();
  if (side) {
    auto repo = ws.repo();
    if (!repo) return;
    for (std::string& doc_id : (*repo)->open_doc_ids())
      if (side->doc_is_live(doc_id)) live.push_back(std::move(doc_id));
  }
  std::vector<std::string> saved;
  {
    auto repo = ws.repo();
    if (!repo) return;
    if (!(*repo)->has_open_docs()) return;
    (*repo)->set_fast_flush_docs(std::unordered_set<std::string>(live.begin(), live.end()));
    if ((*repo)->fast_flush_docs().empty() && !forced) return;
    if (auto flushed = (*repo)->flush_open_docs_due(&saved); !flushed)
      PW_LOG_WARN(save_loop_local::kTarget, "guardar páginas de {}: {}", ws.id, flushed.error().message);
  }
  // The rows of a live page leave at once; the outbox watcher's cycle
  // covers the others.
  const auto is_live = [&](const std::string& id) { return std::ranges::find(live, id) != live.end(); };
  if (side && std::ranges::any_of(saved, is_live)) side->live_changes_saved();
}
}  // namespace
}  // namespace save_loop_local
using namespace save_loop_local;

void save_tick(AppState& st, std::uint64_t tick) {
  const bool forced = tick % 3 == 0;
  for (const AccountPtr& ws : st.workspaces()) account_step(*ws, forced);
}

void run_save_loop(AppState& st, std::chrono::milliseconds period) {
  std::uint64_t tick = 0;
  while (st.sleep_unless_shutdown(period)) save_tick(st, ++tick);
}

Result<void> start_save_loop(AppState& st, std::chrono::milliseconds period) {
  auto started = st.start_thread("plumwick-tick", [&st, period] { run_save_loop(st, period); });
  if (!started) return err("hilo de guardado: " + started.error().message);
  return {};
}

}  // namespace plumwick::desktop
