// The plain bodies of the team code's steps (see team_steps.h).
#include <algorithm>

#include "engine/crypto/team_signatures.h"
#include "engine/sync/pass/context.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/spaces/account_keys.h"
#include "engine/sync/spaces/team_steps.h"

namespace plumwick::sync {

Step<std::vector<SpaceRow>> sync_shared_docs(SyncContext&, const proto::MeResponse&) {
  co_return std::vector<SpaceRow>{};
}

Step<void> move_doc_on_server(SyncContext&, const store::MovedDoc&, const std::string&) {
  co_return transport::fail(SyncError::server("not_available", "moving documents between spaces is not available yet"));
}

Step<std::int64_t> verify_roster(SyncContext& ctx, const std::string& space,
                                 const std::vector<proto::RosterEntryDto>& entries) {
  AccountKeys& keys = account_keys(ctx);
  std::int64_t epoch = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const proto::RosterEntryDto& e = entries[i];
    auto author = keys.checks().signer(e.by);
    if (e.space != space || e.n != static_cast<std::int64_t>(i) || !author ||
        !crypto::verify_roster_entry(e, *author)) {
      proto::SyncEvent event;
      event.kind = proto::SyncEvent::Kind::roster_invalid;
      event.space = space;
      event.why = "roster entry " + std::to_string(i) + " does not verify";
      SyncAccount::emit_event(*ctx.account, event);
      co_return transport::fail(SyncError::integrity("roster of " + space + ": " + event.why));
    }
    epoch = std::max(epoch, e.epoch);
  }
  co_return epoch;
}

}  // namespace plumwick::sync
