/*
 * Opens accounts that were left without their key, from a background thread or by a direct call to
 * retry_keyring_accounts. The deadline kept in AppState links the two halves: arming writes it,
 * and the thread reads it after each round and clears it on leaving. A deadline still in the
 * future is how arming recognises a running thread.
 */
#include "desktop/background/keyring_watchdog.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "desktop/background/forwarders.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {
constexpr const char* kKeyringLog = "plumwick_desktop_lib";

void keyring_watchdog(AppState& st, std::chrono::milliseconds period) {
  while (true) {
    // Sleeping comes first, so the first retry happens one period after arming.
    if (!st.sleep_unless_shutdown(period)) break;
    if (retry_keyring_accounts(st) == 0) break;
    // Read anew in each round, so arming again prolongs the wait of the thread already running.
    auto deadline = st.keyring_deadline();
    if (!deadline || *deadline <= st.clock()->now()) {
      PW_LOG_WARN(kKeyringLog, "llavero: sin respuesta tras 2 minutos; se espera a «Reintentar»");
      break;
    }
  }
  // Cleared on every way out of the loop; a future deadline left behind would keep the next arming
  // from starting a thread.
  st.set_keyring_deadline(std::nullopt);
}
}  // namespace

void arm_keyring_watchdog(AppState& st, const KeyringWatch& watch) {
  if (st.account_states().empty()) return;
  const auto now = st.clock()->now();
  auto old = st.set_keyring_deadline(now + watch.deadline);
  if (old && *old > now) return;  // the running watchdog takes the new deadline
  auto period = watch.period;
  log::warn_if_failed(kKeyringLog, "plumwick-llavero",
                      st.start_thread("plumwick-llavero", [&st, period] { keyring_watchdog(st, period); }));
}

std::size_t retry_keyring_accounts(AppState& st) {
  // The watchdog and the retry command may overlap; one retry at a time.
  static std::mutex retrying;
  std::lock_guard serial(retrying);
  std::size_t opened = 0;
  for (const auto& [id, state] : st.account_states()) {
    const auto listed = st.accounts_snapshot();
    const bool known = std::any_of(listed.begin(), listed.end(), [&](const app::AccountEntry& e) { return e.id == id; });
    if (!known) {
      // An account no longer listed loses its mark, or it would count as pending in every round.
      st.forget_account_state(id);
      continue;
    }
    auto ws = st.open_account(id);
    if (!ws) {
      PW_LOG_INFO(kKeyringLog, "cuenta {}: sigue sin llave ({})", id, ws.error().message);
      continue;
    }
    PW_LOG_INFO(kKeyringLog, "cuenta {}: el llavero ya responde, abierta", id);
    start_account_forwarders(st, id, (*ws)->sync());
    ++opened;
  }
  // Counted afresh, since forgotten accounts leave the set without adding to `opened`.
  const std::size_t left = st.account_states().size();
  if (opened > 0) st.emit("keyring", json::Object{{"opened", opened}, {"left", left}});
  return left;
}

}  // namespace plumwick::desktop
