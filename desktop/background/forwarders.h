// The two forwarders of a signed-in account: its sync status becomes the
// interface event "sync" {account, status}, its team events the event
// "team" {account, event}.
//
// Each runs on a thread of its own until its channel closes (the sync side
// stopped, which the state does before it joins its threads) or, for team
// events, the receiver fell more than 64 events behind; emit failures are
// ignored.
#pragma once

#include <memory>
#include <string>

#include "desktop/state/sync_side.h"

namespace plumwick::desktop {

class AppState;

// Subscribes to both channels of `side` and starts the status forwarder,
// then the team-event forwarder. A side that publishes nothing starts none.
void start_account_forwarders(AppState& st, const std::string& account_id, const std::shared_ptr<SyncSide>& side);

// The bodies, run on the caller's thread.
void forward_sync_status(AppState& st, const std::string& account_id, StatusChannel::Receiver rx);
void forward_team_events(AppState& st, const std::string& account_id, TeamEventChannel::Receiver rx);

}  // namespace plumwick::desktop
