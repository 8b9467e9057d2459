/*
 * Has the open accounts save their due pages from one thread. run_save_loop sleeps until the
 * regular tick or the nearest live document's due time, whichever is first, and then calls
 * save_tick or save_due. Both go through visit, whose smallest wait sets the next early wake-up.
 */
#include "desktop/background/save_loop.h"

#include <string>

#include "common/log.h"
#include "desktop/state/app_state.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

namespace {
constexpr const char* kSaveLog = "plumwick_desktop_lib";

using Due = std::optional<std::chrono::milliseconds>;

// An empty value means that nothing waits, which differs from a wait of zero.
Due earliest(Due a, Due b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Saves what is due (all of it on a forced tick, else only an account with
// live documents); gives how long until its next live document is due.
Due account_step(AccountWorkspace& ws, bool forced) {
  auto repo = ws.repo();
  if (!repo) return std::nullopt;
  const repo::DueSave done = (*repo)->save_due_pages(forced);
  // A failed save is only logged: the reported wait still counts and the other accounts get their
  // turn.
  if (done.error) PW_LOG_WARN(kSaveLog, "guardar páginas de {}: {}", ws.id, done.error->message);
  if (!done.next_in) return std::nullopt;
  return std::chrono::milliseconds(*done.next_in);
}

Due visit(AppState& st, bool forced) {
  Due next;
  for (const AccountPtr& ws : st.workspaces()) next = earliest(next, account_step(*ws, forced));
  return next;
}

}  // namespace

std::optional<std::chrono::milliseconds> save_tick(AppState& st, std::uint64_t tick) {
  // Ticks 1 and 2 save live accounts only, tick 3 saves all.
  return visit(st, tick % 3 == 0);
}

std::optional<std::chrono::milliseconds> save_due(AppState& st) { return visit(st, false); }

void run_save_loop(AppState& st, std::chrono::milliseconds period) {
  WaitClock& clock = *st.clock();
  std::uint64_t tick = 0;
  auto next_tick = clock.now() + period;
  std::optional<WaitClock::time_point> due;
  while (st.sleep_until_unless_shutdown(due ? std::min(*due, next_tick) : next_tick)) {
    Due in;
    // An early wake-up neither counts as a tick nor moves `next_tick`, so the rhythm of forced
    // saves holds.
    if (clock.now() >= next_tick) {
      in = save_tick(st, ++tick);
      // Measured from after the save, so a slow one is not followed by a burst of overdue ticks.
      next_tick = clock.now() + period;
    } else {
      in = save_due(st);
    }
    due.reset();
    if (in) due = clock.now() + *in;
  }
}

Result<void> start_save_loop(AppState& st, std::chrono::milliseconds period) {
  auto started = st.start_thread("plumwick-tick", [&st, period] { run_save_loop(st, period); });
  if (!started) return err("hilo de guardado: " + started.error().message);
  return {};
}

}  // namespace plumwick::desktop
