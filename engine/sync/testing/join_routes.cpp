// Join requests. Whoever holds an invitation that only admits requests
// (mode "request") asks to join with the invitation's authorisation value
// and the signatures of the claim; each new request counts one use of the
// invitation, and one user has one request per invitation (asking again
// answers the stored request). The space's admins list the requests with the
// signed invitation record and the requester's published keys, and decide
// each pending one once; the requester follows the state of their own.
#include "engine/crypto/team_signatures.h"
#include "engine/proto/join_requests.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// mine_of and the admins' list read these columns by position, so a new column belongs at the end.
constexpr std::string_view kColumns = "invite_id, space_id, user_id, at, state, invite_sig, t, sig, decided_by, decided_at";

// The requester's view of a row: invitation, space, time and state, and the time of the decision
// once there is one. Who decided is left out; only the admins' list carries that.
proto::MyJoinRequestDto mine_of(const DbRow& r) {
  proto::MyJoinRequestDto m{text_of(r[0]), text_of(r[1]), int_of(r[3]), text_of(r[4]), std::nullopt};
  if (!is_null(r[9])) m.decided_at = int_of(r[9]);
  return m;
}

// At most one row can match, because invitation and user together are the table's primary key. An
// empty optional means that this user has not asked through this invitation.
Result<std::optional<DbRow>> request_of(StateDb& db, const std::string& invite, const std::string& user) {
  return db.row("SELECT " + std::string(kColumns) + " FROM join_requests WHERE invite_id = ? AND user_id = ?",
                {invite, user});
}

}  // namespace

Result<void> join_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS join_requests (
      invite_id TEXT NOT NULL, space_id TEXT NOT NULL, user_id TEXT NOT NULL, at INTEGER NOT NULL,
      state TEXT NOT NULL, invite_sig TEXT NOT NULL, t INTEGER NOT NULL, sig TEXT NOT NULL,
      decided_by TEXT, decided_at INTEGER, PRIMARY KEY (invite_id, user_id));
  )");
}

void join_routes(Router& router, Context& ctx) {
  StateDb& db = *ctx.db;

  router.add("POST", "/v2/invites/{invite}/requests", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::InviteClaimRequest, r);
    auto found = invite_for(db, r.params.at("invite"), body.invite_auth);
    if (!found) return found.error();
    const StoredInvite& invite = *found;
    // An invitation with no mode fails this test too; it goes through the accept route, which in
    // turn refuses those with a mode.
    if (invite.record.mode != "request")
      return Response::error(400, "bad_request", "this invitation is accepted, not requested");
    // Must come before the usability check, because the caller's own request may have used the
    // invitation up. With max_uses 1 the first request raises uses to 1, and asking again would
    // get a 410 where the stored state is wanted. A decided request is answered the same way and
    // is not opened again.
    if (auto stored = SRV_TRY(request_of(db, invite.info.id, c.user_id))) return record(mine_of(*stored));
    if (auto refused = invite_unusable(invite.info, now_ms())) return *refused;
    if (SRV_TRY(member_role(db, invite.info.space, c.user_id)))
      return Response::error(409, "conflict", "already a member");
    // The claim must be signed for this invitation and this user with the key the caller has
    // published, so holding the link alone is not enough to ask in another user's name.
    const auto keys = SRV_TRY(published_keys(db, c.user_id));
    if (!keys || !crypto::verify_invite_accept(invite.record, c.user_id, keys->sign_pub, body.invite_sig))
      return Response::error(403, "forbidden", "the claim is not signed with this invitation's key");
    const std::int64_t at = now_ms();
    // The request and its use are stored together; a request that fails to be stored costs the
    // invitation nothing.
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      PW_TRY(db.exec("INSERT INTO join_requests (invite_id, space_id, user_id, at, state, invite_sig, t, sig) "
                     "VALUES (?, ?, ?, ?, 'pending', ?, ?, ?)",
                     {invite.info.id, invite.info.space, c.user_id, at, body.invite_sig, body.t, body.sig}));
      return count_invite_use(db, invite.info.id);
    }));
    // Goes to members ranked admin or higher, after the commit, so the request is already listed
    // when they look.
    ctx.hub.notify(SRV_TRY(member_ids(db, invite.info.space, role_rank("admin"))), "roster");
    return record(proto::MyJoinRequestDto{invite.info.id, invite.info.space, at, "pending", std::nullopt});
  });

  router.add("GET", "/v2/spaces/{space}/requests", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    if (role_rank(a.role) < role_rank("admin")) return Response::error(403, "role_forbidden", "role_forbidden");
    proto::JoinRequestsResponse out;
    for (const DbRow& row : SRV_TRY(db.rows("SELECT " + std::string(kColumns) +
                                                " FROM join_requests WHERE space_id = ? ORDER BY at, rowid",
                                            {a.space.id}))) {
      // The signed record is not copied into the request but read from the invitation. A request
      // whose invitation row cannot be found is left out of the list, and the others are still
      // shown.
      auto invite = SRV_TRY(db.row("SELECT record FROM invites WHERE id = ?", {text_of(row[0])}));
      if (!invite) continue;
      proto::JoinRequestDto q;
      q.invite_id = text_of(row[0]);
      q.space_id = text_of(row[1]);
      q.user_id = text_of(row[2]);
      q.at = int_of(row[3]);
      q.state = text_of(row[4]);
      q.record = SRV_TRY(proto::read<proto::InviteRecordDto>(text_of((*invite)[0])));
      q.invite_sig = text_of(row[5]);
      q.t = int_of(row[6]);
      q.sig = text_of(row[7]);
      // The keys are those published at the time of listing, not at the time of the request.
      q.keys = SRV_TRY(published_keys(db, q.user_id));
      if (!is_null(row[8])) q.decided_by = text_of(row[8]);
      if (!is_null(row[9])) q.decided_at = int_of(row[9]);
      out.requests.push_back(std::move(q));
    }
    return record(out);
  });

  // An approval names the invitation made for the requester, which must be
  // one of this space's.
  router.add("POST", "/v2/spaces/{space}/requests/{user}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    if (role_rank(a.role) < role_rank("admin")) return Response::error(403, "role_forbidden", "role_forbidden");
    auto body = SRV_BODY(proto::JoinDecisionRequest, r);
    const std::string& user = r.params.at("user");
    // The route names only the user, who may have asked through several invitations, so the body
    // says which request is meant. One that belongs to another space gets the same 404 as one that
    // does not exist.
    auto stored = SRV_TRY(request_of(db, body.invite_id, user));
    if (!stored || text_of((*stored)[1]) != a.space.id) return Response::error(404, "not_found", "no such request");
    // Only a pending request can be decided. When two admins answer the same one, the second gets
    // a 409 and the first decision stands.
    if (text_of((*stored)[4]) != "pending") return Response::error(409, "conflict", "the request is decided");
    // Looked at for approvals only; a rejection ignores the field.
    if (body.approve && body.grant_invite_id &&
        !SRV_TRY(db.row("SELECT 1 FROM invites WHERE id = ? AND space_id = ?", {*body.grant_invite_id, a.space.id})))
      return Response::error(400, "bad_request", "the granted invitation is not of this space");
    // Only the request's state changes: an approval adds nobody to the roster and shares no keys
    // by itself.
    SRV_TRY(db.exec("UPDATE join_requests SET state = ?, decided_by = ?, decided_at = ? WHERE invite_id = ? AND user_id = ?",
                    {std::string(body.approve ? "approved" : "rejected"), c.user_id, now_ms(), body.invite_id, user}));
    notify_user(ctx, user, "roster");
    return Response::empty();
  });

  // Takes the user from the authenticated caller, so it lists their requests over all spaces and
  // nobody else's.
  router.add("GET", "/v2/me/requests", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    proto::MyJoinRequestsResponse out;
    for (const DbRow& row : SRV_TRY(db.rows("SELECT " + std::string(kColumns) +
                                                " FROM join_requests WHERE user_id = ? ORDER BY at, rowid",
                                            {c.user_id})))
      out.requests.push_back(mine_of(row));
    return record(out);
  });
}

}  // namespace plumwick::sync_test
