// The route groups of the test server. Each group makes its tables (at
// start, idempotently) and adds its routes; server.cpp lists them all.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/proto/docs.h"
#include "engine/proto/invites.h"
#include "engine/proto/roster.h"
#include "engine/proto/spaces.h"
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

// What other groups ask of the spaces.
//
// Roles rank owner 5, admin 4, editor 3, commenter 2, reader 1; any other
// text 0.
int role_rank(std::string_view role);
Result<std::optional<std::string>> member_role(StateDb& db, const std::string& space, const std::string& user);
// The members of `space` whose role ranks at least `min_rank`.
Result<std::vector<std::string>> member_ids(StateDb& db, const std::string& space, int min_rank);
// The space and the caller's role in it; 404 "not_found" for an unknown
// space, 403 "not_member" for one the user is not a member of.
struct SpaceAccess {
  proto::SpaceInfo space;
  std::string role;
};
std::expected<SpaceAccess, Response> space_access(StateDb& db, const std::string& space_id, const std::string& user);
// The roster's last entry (number and hash); none for an unknown space.
Result<std::optional<std::pair<std::int64_t, std::string>>> roster_head(StateDb& db, const std::string& space);
std::string roster_entry_hash(const proto::RosterEntryDto& e);
// Stores `e` after the head and applies it to the members; gives its hash.
Result<std::string> append_roster_entry(StateDb& db, const proto::RosterEntryDto& e);
// Deletes the records of a space: documents, keys, changes, snapshots,
// blob references, shares, invitations, codes, join requests, members and
// roster (its blob chunks are the blob store's).
Result<void> remove_space_records(StateDb& db, const std::string& space);

// Inside a handler: the route's space and the caller's role, or return the refusal.
#define SPACE_ACCESS(db, r, c)                                                       \
  ({                                                                                 \
    auto access_result_ = space_access((db), (r).params.at("space"), (c).user_id);  \
    if (!access_result_) return access_result_.error();                              \
    std::move(*access_result_);                                                      \
  })

// Documents, document keys, changes, snapshots, blob references and
// blob chunks of a space.
Result<void> document_tables(StateDb& db);
void document_routes(Router& router, Context& ctx);

// Invitations of a space and their codes: creation, listing, revocation,
// fetch and acceptance; the check of an invitation an account is made from.
Result<void> invite_tables(StateDb& db);
void invite_routes(Router& router, Context& ctx);

// A stored invitation: its listing, the signed record, the sealed package,
// the documents a page invitation may hand keys of (the page first) and the
// roster's last entry when it was made.
struct StoredInvite {
  proto::InviteInfo info;
  proto::InviteRecordDto record;
  std::string package_enc;
  std::vector<std::string> docs;
  std::int64_t roster_n = 0;
};
// The invitation `id` when `auth` (the standard base64 of its
// authorisation value) is its own; 404 "invite_not_found" otherwise, so a
// wrong value tells nothing of the invitation.
std::expected<StoredInvite, Response> invite_for(StateDb& db, const std::string& id, std::string_view auth);
// Why the invitation can no longer be used: 410 "invite_revoked",
// "invite_used" or "invite_expired", in that order; none while it can.
std::optional<Response> invite_unusable(const proto::InviteInfo& info, std::int64_t now);
// Counts one use of the invitation.
Result<void> count_invite_use(StateDb& db, const std::string& id);

// Join requests through invitations that only admit requests.
Result<void> join_tables(StateDb& db);
void join_routes(Router& router, Context& ctx);

// Page shares: grants of single documents to users, their removal, and
// what the document list and /v2/me show of them.
Result<void> share_tables(StateDb& db);
void share_routes(Router& router, Context& ctx);
// Stores the grant of `doc` to `user` (role, key versions sealed for the
// user, proof); a share already there keeps who added it and when.
Result<void> put_share(StateDb& db, const std::string& space, const proto::GrantDto& grant, const std::string& by);
// Fills the share members of a listed document: `shares` for a member of
// the space, `shareRole` and `shareKeys` for `viewer` when it is shared with them.
Result<void> add_share_view(StateDb& db, const std::string& space, const std::string& viewer, bool member,
                            proto::DocInfo& doc);
// The same for every listed document of `space`, with one read of its shares.
Result<void> add_share_views(StateDb& db, const std::string& space, const std::string& viewer, bool member,
                             std::vector<proto::DocInfo>& docs);
// The role of the share of `doc` with `user`, if any.
Result<std::optional<std::string>> share_role(StateDb& db, const std::string& space, const std::string& doc,
                                              const std::string& user);

}  // namespace plumwick::sync_test
