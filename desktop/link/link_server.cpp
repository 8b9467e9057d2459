#include "desktop/link/link_server.h"

#include <mutex>

#include "common/log.h"
#include "desktop/base/runtime.h"
#include "desktop/state/app_state.h"
#include "link/dispatch.h"

namespace plumwick::desktop {

namespace {

constexpr const char* kTarget = "plumwick_desktop_lib::link";

std::mutex slot_mu;
link::ServerHandle* slot = nullptr;  // set once, kept to the end

}  // namespace

bool start_link_server(AppState& st) {
  Runtime& runtime = st.runtime();
  auto server = link::serve(runtime.io(), "note", link::dispatch_handler(),
                            [&runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); });
  if (!server) {
    PW_LOG_INFO(kTarget, "link: sin servidor ({})", server.error().code());
    return false;
  }
  {
    std::lock_guard lock(slot_mu);
    // A later start's handle is let go, which ends that server at once.
    if (slot) return true;
    slot = new link::ServerHandle(std::move(*server));
  }
  PW_LOG_INFO(kTarget, "link: servidor del contrato listo");
  return true;
}

const link::ServerHandle* link_server_handle() {
  std::lock_guard lock(slot_mu);
  return slot;
}

}  // namespace plumwick::desktop
