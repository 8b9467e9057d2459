// The route groups of the test server. Each group makes its tables (at
// start, idempotently) and adds its routes; server.cpp lists them all.
#pragma once

#include "common/error.h"
#include "engine/proto/users.h"
#include "engine/sync/testing/context.h"
#include "engine/sync/testing/router.h"

namespace plumwick::sync_test {

struct RouteGroup {
  Result<void> (*make_tables)(StateDb& db);
  void (*add_routes)(Router& router, Context& ctx);
};

// /admin/...: the request log and the fault script.
Result<void> admin_tables(StateDb& db);
void admin_routes(Router& router, Context& ctx);

// /v2/info, accounts, /v2/me and recovery, devices and enrolment codes,
// user keys, user names, inbox.
Result<void> account_tables(StateDb& db);
void account_routes(Router& router, Context& ctx);
// The keys a user published, with the certificates of their live devices;
// none for an unknown user.
Result<std::optional<proto::UserKeysResponse>> published_keys(StateDb& db, const std::string& user_id);

// Spaces, rosters, space keys and rotation, members.
Result<void> space_tables(StateDb& db);
void space_routes(Router& router, Context& ctx);

// Documents, document keys, changes, snapshots, blob references and
// blob chunks of a space.
Result<void> document_tables(StateDb& db);
void document_routes(Router& router, Context& ctx);

}  // namespace plumwick::sync_test
