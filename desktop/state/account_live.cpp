// The live side's plug points of an account's sync side: which pages are
// live, the peers on a page, and this device's selection on it.
#include "desktop/state/account_sync.h"
#include "engine/sync/live/live_state.h"
#include "engine/sync/live/presence.h"
#include "engine/sync/pass/sync_runner.h"

namespace plumwick::desktop {

void AccountSync::attach_live(std::shared_ptr<sync::LiveState> live) {
  std::lock_guard lock(live_mu_);
  live_ = std::move(live);
}

// The inner scope drops live_mu_ before the runner's context is asked, so attach_live never waits
// on that call. An attached state wins even while the runner has one of its own.
std::shared_ptr<sync::LiveState> AccountSync::live() const {
  {
    std::lock_guard lock(live_mu_);
    if (live_) return live_;
  }
  return sync_->context()->live_state();
}

bool AccountSync::doc_is_live(std::string_view doc_id) {
  auto state = live();
  // Having a state is not enough: while it is not connected the answer is false, whatever pages it
  // is subscribed to.
  return state && state->connected && state->is_subscribed(std::string(doc_id));
}

std::vector<PeerEntry> AccountSync::peers_of(std::string_view page_id) {
  std::vector<PeerEntry> out;
  auto state = live();
  if (!state) return out;
  for (const sync::Peer& p : state->peers(std::string(page_id))) {
    PeerEntry e;
    // A peer without a selection is still listed; its anchor and focus stay as a new PeerEntry has
    // them.
    if (p.selection) {
      e.anchor = p.selection->anchor;
      e.focus = p.selection->head;
    }
    e.user_id = p.user;
    e.device_id = p.device;
    e.name = p.name;
    e.color = p.color;
    e.typing = p.typing;
    e.me = p.me;
    e.verified = p.verified;
    out.push_back(std::move(e));
  }
  return out;
}

void AccountSync::local_state(std::string_view page_id, std::optional<LocalSelection> selection, bool typing) {
  auto state = live();
  if (!state) return;
  // Stays empty when there is no selection, and set_local is called all the same, so `typing` is
  // handed over either way.
  std::optional<sync::PresenceSelection> sel;
  if (selection) sel = sync::PresenceSelection{selection->first, selection->second};
  sync::presence::set_local(*state, std::string(page_id), std::move(sel), typing);
}

}  // namespace plumwick::desktop
