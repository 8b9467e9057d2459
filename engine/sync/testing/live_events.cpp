/*
 * Reads who belongs to a space and how its changes follow each other, and passes that to the hub
 * for delivery. The publishing functions return nothing: when a lookup fails they send nothing,
 * and the state change that led to them stands.
 */
#include "engine/sync/testing/live_events.h"

#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {

Result<std::vector<std::string>> space_users(StateDb& db, const std::string& space) {
  return member_ids(db, space, 0);  // every role ranks at least 0
}

void notify_space(Context& ctx, const std::string& space, std::string_view kind, const std::string& also) {
  auto users = space_users(*ctx.db, space);
  if (!users) return;
  if (!also.empty()) users->push_back(also);
  ctx.hub.notify(*users, kind);
}

void notify_user(Context& ctx, const std::string& user, std::string_view kind) { ctx.hub.notify(user, kind); }

// `prev` lets a client notice a gap: if a document has changes 3, 7 and 9, `seq` 9 gives 7 and
// `seq` 3 gives 0. Numbers between them belong to other documents of the space.
Result<std::int64_t> change_prev(StateDb& db, const std::string& space, const std::string& doc, std::int64_t seq) {
  auto r = PW_TRY(db.row("SELECT MAX(seq) FROM changes WHERE space_id = ? AND doc = ? AND seq < ?", {space, doc, seq}));
  return r ? int_of((*r)[0]) : 0;
}

void publish_change(Context& ctx, const std::string& space, const std::string& from_device,
                    const proto::ChangeDto& stored) {
  // With no socket open, both queries are spared.
  if (!stored.seq || ctx.hub.socket_count() == 0) return;
  auto users = space_users(*ctx.db, space);
  auto prev = change_prev(*ctx.db, space, stored.doc, *stored.seq);
  if (!users || !prev) return;
  ctx.hub.change_stored(*users, from_device, space, stored, *prev);
}

Result<void> events_tables(StateDb&) { return {}; }

void events_routes(Router& router, Context& ctx) {
  router.add("GET", "/v2/events", [&ctx](const Request& r) {
    SRV_AUTH(ctx, r);
    // Only marks the upgrade as allowed; the handshake itself is answered in `LiveEndpoint::take`.
    return Response{101, "", "", false};
  });
}

}  // namespace plumwick::sync_test
