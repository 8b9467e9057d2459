// A space's roster as the server gives it, turned into a `Roster` the rest
// of the account may rely on: the keys of everybody it names fetched, the
// rules folded, the head verified before (the pin) continued, the local
// user still a member; then the pin moves forward, the roster is cached and
// the space's member rows follow it. Every refusal sends "rosterInvalid" to
// the interface and fails with "roster of space {} does not verify: {}".
#pragma once

#include <string>
#include <vector>

#include "engine/crypto/records.h"
#include "engine/sync/base/steps.h"
#include "engine/sync/keys/roster.h"

namespace plumwick::sync::team {

// The cached roster, or the whole roster fetched and verified.
Step<Roster> load_roster(SyncContext& ctx, std::string space);
// A roster fetched whole and verified, with the chain's last entry (what a
// new entry builds on; empty for an empty answer).
struct VerifiedRoster {
  Roster roster;
  crypto::RosterEntryDto head;
};
// The whole roster fetched from the server, then verified.
Step<VerifiedRoster> fetch_verified_roster(SyncContext& ctx, std::string space);
// `entries` is the whole roster from the genesis on, in server order.
Step<Roster> verify_roster(SyncContext& ctx, std::string space, std::vector<crypto::RosterEntryDto> entries);
// Sends "rosterInvalid" and gives the error of a roster that does not verify.
SyncError roster_invalid(SyncContext& ctx, const std::string& space, const std::string& why);
// Rewrites the space's member rows and sends the membership events.
SyncResult<void> store_members(SyncContext& ctx, const std::string& space, const Roster& roster);

}  // namespace plumwick::sync::team
