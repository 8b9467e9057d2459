// The live events of the test server as route handlers see them: the
// pushes they publish after a change of state, and the route group of
// GET /v2/events (the WebSocket itself is live_endpoint.h's). Everything
// here reads the state, so it runs inside a handler, under the server's
// lock; the frames go out through `ctx.hub` without waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/proto/changes.h"
#include "engine/sync/testing/context.h"

namespace plumwick::sync_test {

// The users who are members of `space`.
Result<std::vector<std::string>> space_users(StateDb& db, const std::string& space);
// The bare push `kind` ("roster", "keys", "shares", ...) to every member of
// `space`, and to `also` (a user just removed, say) when not empty.
void notify_space(Context& ctx, const std::string& space, std::string_view kind, const std::string& also = {});
// The bare push `kind` ("inbox", "shares", ...) to one user's devices.
void notify_user(Context& ctx, const std::string& user, std::string_view kind);

// The number of the change of `doc` stored before number `seq` in
// `space`'s sequence; 0 when it is the document's first.
Result<std::int64_t> change_prev(StateDb& db, const std::string& space, const std::string& doc, std::int64_t seq);
// Sends a change just stored (with its `seq` and `at`) to the space's other
// devices: the change to those following its document, its number to the
// rest.
void publish_change(Context& ctx, const std::string& space, const std::string& from_device,
                    const proto::ChangeDto& stored);

// GET /v2/events: the caller is authenticated here (401 "unauthorized" or
// "device_revoked"); then the listener hands a WebSocket upgrade to the
// live endpoint and answers anything else 426 "upgrade_required".
Result<void> events_tables(StateDb& db);
void events_routes(Router& router, Context& ctx);

}  // namespace plumwick::sync_test
