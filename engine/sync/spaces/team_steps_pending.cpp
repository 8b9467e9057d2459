// The team code's steps of the pass (see team_steps.h).
#include "engine/sync/spaces/team_steps.h"

#include "engine/sync/teams/verify_roster.h"

namespace plumwick::sync {

// Defines the same functions as team_steps.cpp, so a program can link only one of the two.
// Succeeds with no rows, whatever the answer lists.
Step<std::vector<SpaceRow>> sync_shared_docs(SyncContext&, const proto::MeResponse&) {
  co_return std::vector<SpaceRow>{};
}

// Fails before touching the server or the workspace, so the document stays in its space.
Step<void> move_doc_on_server(SyncContext&, const store::MovedDoc&, const std::string&) {
  co_return transport::fail(SyncError::server("not_available", "moving documents between spaces is not available yet"));
}

Step<std::int64_t> verify_roster(SyncContext& ctx, const std::string& space,
                                 const std::vector<proto::RosterEntryDto>& entries) {
  auto call = team::verify_roster(ctx, space, entries);
  auto roster = co_await std::move(call);
  // A refused roster yields its error, never an epoch.
  if (!roster) co_return transport::fail(std::move(roster).error());
  co_return roster->epoch;
}

}  // namespace plumwick::sync
