#include "desktop/background/forwarders.h"

#include <chrono>

#include "common/log.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {
constexpr std::string_view kTarget = "plumwick_desktop_lib::forwarders";
// A forwarder ends when its channel closes (the sync side stopped, or the
// state stops its threads); the wait's limit only bounds one wait.
constexpr std::chrono::hours kLongWait{24};
}  // namespace

void forward_sync_status(AppState& st, const std::string& account_id, StatusChannel::Receiver rx) {
  st.emit("sync", json::Object{{"account", account_id}, {"status", rx.borrow_and_mark()}});
  while (true) {
    auto [got, status] = rx.changed(kLongWait);
    if (got == RecvStatus::timeout) continue;
    if (got != RecvStatus::value) break;
    st.emit("sync", json::Object{{"account", account_id}, {"status", std::move(*status)}});
  }
}

void forward_team_events(AppState& st, const std::string& account_id, TeamEventChannel::Receiver rx) {
  while (true) {
    auto [got, event] = rx.recv(kLongWait);
    if (got == RecvStatus::timeout) continue;
    if (got != RecvStatus::value) break;  // closed, or fell behind
    st.emit("team", json::Object{{"account", account_id}, {"event", std::move(*event)}});
  }
}

void start_account_forwarders(AppState& st, const std::string& account_id, const std::shared_ptr<SyncSide>& side) {
  if (!side) return;
  // Stopping the side closes both channels, which ends both forwarders. The
  // hook holds the side weakly: a side closed before (the account closed or
  // removed, stopped then) is freed with its tasks, not kept until exit.
  st.on_stop_threads([weak = std::weak_ptr<SyncSide>(side)] {
    if (auto alive = weak.lock()) alive->stop();
  });
  auto status = side->subscribe_status();
  auto team = side->subscribe_team_events();
  if (status) {
    auto started = st.start_thread("plumwick-sync-ev", [&st, account_id, rx = std::move(*status)]() mutable {
      forward_sync_status(st, account_id, std::move(rx));
    });
    if (!started) PW_LOG_WARN(kTarget, "eventos de sync ({}): {}", account_id, started.error().message);
  }
  if (team) {
    auto started = st.start_thread("plumwick-team-ev", [&st, account_id, rx = std::move(*team)]() mutable {
      forward_team_events(st, account_id, std::move(rx));
    });
    if (!started) PW_LOG_WARN(kTarget, "eventos de equipo ({}): {}", account_id, started.error().message);
  }
}

}  // namespace plumwick::desktop
