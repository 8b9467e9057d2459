// Invitations of a space and their short codes. An admin registers the
// signed record (checked against the admin's published key), the SHA-256 of
// its authorisation value and the sealed package; whoever holds the link
// proves it with the authorisation value to fetch, accept, ask to join or
// make an account. An invitation is refused once revoked, used up or
// expired. Accepting a space invitation appends the joiner's own roster
// entry (it must carry this invitation and continue the roster's head);
// accepting a page invitation stores the shares of the page's documents.
// Codes are kept under the SHA-256 of their lookup id.
#include <algorithm>

#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/invite_fetch.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// The order is a contract with stored_of, which reads these columns by position 0 to 13. Queries
// that also need the authorisation hash append auth_hash after them, at position 14, so a column
// added here moves that index too.
constexpr std::string_view kInviteColumns =
    "id, space_id, doc, role, created_by, created_at, expires_at, max_uses, uses, revoked_at, record, package_enc, "
    "docs, roster_n";

// Unknown ids and wrong authorisation values both get this answer from invite_for, so a caller
// cannot tell which of the two was wrong.
Response invite_not_found() { return Response::error(404, "invite_not_found", "invitation not found"); }
Response role_forbidden() { return Response::error(403, "role_forbidden", "role_forbidden"); }

// Upper-case digits are refused because invite_for later compares the stored hash as text, where a
// difference in case alone would count as a mismatch.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Turns a row selected with kInviteColumns into an invitation. A NULL doc stays unset, which marks
// a space invitation, and a NULL revoked_at stays unset, which means not revoked. A record or docs
// text that does not parse comes back as an error, not as a partly filled invitation.
Result<StoredInvite> stored_of(const DbRow& r) {
  StoredInvite out;
  proto::InviteInfo& i = out.info;
  i.id = text_of(r[0]);
  i.space = text_of(r[1]);
  if (!is_null(r[2])) i.doc = text_of(r[2]);
  i.role = text_of(r[3]);
  i.created_by = text_of(r[4]);
  i.created_at = int_of(r[5]);
  i.expires_at = int_of(r[6]);
  i.max_uses = int_of(r[7]);
  i.uses = int_of(r[8]);
  if (!is_null(r[9])) i.revoked_at = int_of(r[9]);
  out.record = PW_TRY(proto::read<proto::InviteRecordDto>(text_of(r[10])));
  out.package_enc = text_of(r[11]);
  out.docs = PW_TRY(proto::read<std::vector<std::string>>(text_of(r[12])));
  out.roster_n = int_of(r[13]);
  return out;
}

// Keeps two outcomes apart: a database or parse failure is an error, a missing invitation is an
// empty optional. With `space` given, an invitation of another space counts as missing, so an
// admin cannot reach it by its id through their own space's routes. Without it the id is looked up
// over all spaces.
Result<std::optional<StoredInvite>> load_invite(StateDb& db, const std::string& id, std::string_view space = {}) {
  auto r = PW_TRY(db.row("SELECT " + std::string(kInviteColumns) + ", auth_hash FROM invites WHERE id = ?", {id}));
  if (!r || (!space.empty() && text_of((*r)[1]) != space)) return std::optional<StoredInvite>{};
  return std::optional<StoredInvite>(PW_TRY(stored_of(*r)));
}

// The caller's access to the route's space with the right to manage its
// invitations (admin or owner).
#define INVITE_ADMIN(db, r, c)                                                  \
  ({                                                                            \
    SpaceAccess admin_access_ = SPACE_ACCESS(db, r, c);                         \
    if (role_rank(admin_access_.role) < role_rank("admin")) return role_forbidden(); \
    std::move(admin_access_);                                                   \
  })

// Why `body` may not become an invitation of `a.space` made by `c`; none
// when it may.
Result<std::optional<Response>> creation_refusal(StateDb& db, const SpaceAccess& a, const Caller& c,
                                                 const proto::InviteCreateRequest& body) {
  using Refusal = std::optional<Response>;
  const proto::InviteRecordDto& rec = body.record;
  // The route gives access to one space, while the signed record names its own. They must agree,
  // or an admin of one space could store an invitation for another.
  if (rec.invite_id.empty() || rec.space != a.space.id)
    return Refusal(Response::error(400, "bad_request", "the invitation belongs to another space"));
  if (rec.by != c.user_id) return Refusal(Response::error(403, "forbidden", "the invitation's author is not the caller"));
  if (!is_hex64(body.auth_hash))
    return Refusal(Response::error(400, "bad_request", "authHash must be 64 lower-case hex digits"));
  if (rec.max_uses < 1) return Refusal(Response::error(400, "bad_request", "maxUses must be at least 1"));
  // A page invitation needs its page to exist undeleted in this very space. A space invitation has
  // no page to check, so its role is checked instead.
  if (rec.doc) {
    if (!PW_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ? AND deleted = 0", {a.space.id, *rec.doc})))
      return Refusal(Response::error(404, "not_found", "the invited page is not in this space"));
  } else if (role_rank(rec.role) < 1 || role_rank(rec.role) > role_rank("admin")) {
    // A role that ranks below 1, or above admin, cannot be given through a space invitation, even
    // when an owner makes it.
    return Refusal(role_forbidden());
  }
  // The key comes from what the caller published earlier, not from the request, so the signature
  // ties the record to the account. A caller with no published keys gets the same 400 as one whose
  // signature fails.
  auto keys = PW_TRY(published_keys(db, c.user_id));
  if (!keys || !crypto::verify_invite_record(rec, keys->sign_pub))
    return Refusal(Response::error(400, "bad_signature", "the invitation record does not verify"));
  return Refusal{};
}

// Uses the same 410 code as an invitation that was revoked outright; only the text tells the
// reasons apart.
Response invite_withdrawn(std::string why) { return Response::error(410, "invite_revoked", std::move(why)); }

// A space invitation admits nobody once its author can no longer invite:
// every member's roster check would refuse the joiner's entry.
Result<std::optional<Response>> author_refusal(StateDb& db, const StoredInvite& invite) {
  using Refusal = std::optional<Response>;
  if (invite.info.doc) return Refusal{};
  // The role is looked up at the time of use, not taken from when the invitation was made. An
  // author demoted below admin or gone from the space thus stops the invitation, though its
  // revoked_at stays NULL.
  const auto role = PW_TRY(member_role(db, invite.info.space, invite.record.by));
  if (!role || role_rank(*role) < role_rank("admin"))
    return Refusal(invite_withdrawn("the invitation's author can no longer invite"));
  return Refusal{};
}

// Why the caller may not join through `invite` with the entry `e`, though
// the invitation can still be used: a return through an invitation made
// before the caller was last removed (the removal withdrew it for them),
// and what every member's roster check would refuse of a joiner's entry:
// an invitation whose author can no longer invite, an epoch the space has
// not had, or one older than the epoch in which the caller last went.
Result<std::optional<Response>> join_refusal(StateDb& db, const StoredInvite& invite, const proto::RosterEntryDto& e,
                                             const std::string& caller, std::int64_t space_epoch) {
  using Refusal = std::optional<Response>;
  if (auto refused = PW_TRY(author_refusal(db, invite))) return refused;
  // Becomes the epoch of the roster's first entry, the lowest one a joiner may name. It stays
  // unset for an empty roster, which the last check refuses.
  std::optional<std::int64_t> first_epoch;
  // The whole roster is walked, not just its end, because a caller may have left and returned
  // several times and each removal sets its own limit.
  for (const DbRow& row : PW_TRY(db.rows("SELECT entry FROM roster WHERE space = ? ORDER BY n", {invite.info.space}))) {
    const proto::RosterEntryDto past = PW_TRY(proto::read<proto::RosterEntryDto>(text_of(row[0])));
    if (!first_epoch) first_epoch = past.epoch;
    if (past.type != "remove" || past.target != caller) continue;
    // roster_n is the number of the roster's last entry when the invitation was made. With
    // roster_n 5, a removal by someone else at entry 7 refuses the caller, while an invitation
    // made later, at roster_n 8, passes. Callers who removed themselves are exempt here and meet
    // only the epoch check below.
    if (past.by != caller && past.n > invite.roster_n)
      return Refusal(invite_withdrawn("the invitation was made before the caller was removed"));
    // The epoch of the removal itself is still accepted: after a removal in epoch 4, an entry
    // naming epoch 3 is refused and one naming epoch 4 goes on.
    if (e.epoch < past.epoch) return Refusal(invite_withdrawn("the invitation is older than the caller's leaving"));
  }
  // Both ends are allowed. With a first epoch of 1 and the space at 5, entries for 1 to 5 pass,
  // and 0 or 6 are refused.
  if (!first_epoch || e.epoch < *first_epoch || e.epoch > space_epoch)
    return Refusal(Response::error(400, "bad_request", "the entry names an epoch the space has not had"));
  return Refusal{};
}

}  // namespace

// Finds an invitation for a holder who proves it with the authorisation value. The error side is a
// finished Response, so routes can return it as it is. It does not look at revocation, uses or
// expiry; callers that need a usable invitation call invite_unusable next.
std::expected<StoredInvite, Response> invite_for(StateDb& db, const std::string& id, std::string_view auth) {
  auto r = db.row("SELECT " + std::string(kInviteColumns) + ", auth_hash FROM invites WHERE id = ?", {id});
  if (!r) return std::unexpected(db_fault(r.error()));
  if (!*r) return std::unexpected(invite_not_found());
  // The value arrives as base64, and the hash is taken over the decoded bytes. Text that does not
  // decode is treated like a wrong value.
  auto bytes = crypto::decode_b64_std(auth);
  if (!bytes || crypto::sha256_hex(*bytes) != text_of((**r)[14])) return std::unexpected(invite_not_found());
  auto stored = stored_of(**r);
  if (!stored) return std::unexpected(db_fault(stored.error()));
  return std::move(*stored);
}

// The first reason that applies is the one reported: revoked, then used up, then expired. With
// max_uses 1 the invitation passes at uses 0 and is refused at 1. The expiry time itself already
// counts as expired. The author's standing is not checked here; author_refusal does that.
std::optional<Response> invite_unusable(const proto::InviteInfo& info, std::int64_t now) {
  if (info.revoked_at) return Response::error(410, "invite_revoked", "invite_revoked");
  if (info.uses >= info.max_uses) return Response::error(410, "invite_used", "invite_used");
  if (now >= info.expires_at) return Response::error(410, "invite_expired", "invite_expired");
  return std::nullopt;
}

// Adds one use without looking at max_uses, so invite_unusable has to run first. The routes here
// call it inside the transaction that stores what the use was for, so neither is kept without the
// other.
Result<void> count_invite_use(StateDb& db, const std::string& id) {
  return db.exec("UPDATE invites SET uses = uses + 1 WHERE id = ?", {id});
}

// Can run again on an existing database, since both tables are made only when missing. An
// invitation may have several codes, but a code's hash is the primary key and so leads to one
// invitation.
Result<void> invite_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS invites (
      id TEXT PRIMARY KEY, space_id TEXT NOT NULL, doc TEXT, role TEXT NOT NULL, created_by TEXT NOT NULL,
      created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, max_uses INTEGER NOT NULL,
      uses INTEGER NOT NULL DEFAULT 0, revoked_at INTEGER, record TEXT NOT NULL, package_enc TEXT NOT NULL,
      docs TEXT NOT NULL, auth_hash TEXT NOT NULL, roster_n INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS invite_codes (
      id_hash TEXT PRIMARY KEY, invite_id TEXT NOT NULL, space_id TEXT NOT NULL, wrapped TEXT NOT NULL,
      expires_at INTEGER NOT NULL);
  )");
}

// The handlers keep references to `ctx` and its database, so both must outlive the router. They
// check first and write later without a guard of their own; this relies on the server running
// routes under one lock.
void invite_routes(Router& router, Context& ctx) {
  StateDb& db = *ctx.db;

  // An account may be made from an invitation that can still be used.
  ctx.check_invite = [&db](const std::string& invite, const std::string& auth) -> std::optional<Response> {
    // An empty result lets the account be made; otherwise the Response says why not. The holder's
    // proof comes first, so somebody without the authorisation value learns nothing about the
    // invitation's state.
    auto found = invite_for(db, invite, auth);
    if (!found) return found.error();
    if (auto unusable = invite_unusable(found->info, now_ms())) return unusable;
    auto refused = author_refusal(db, *found);
    if (!refused) return db_fault(refused.error());
    return std::move(*refused);
  };

  router.add("POST", "/v2/spaces/{space}/invites", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = INVITE_ADMIN(db, r, c);
    auto body = SRV_BODY(proto::InviteCreateRequest, r);
    if (auto refused = SRV_TRY(creation_refusal(db, a, c, body))) return *refused;
    const proto::InviteRecordDto& rec = body.record;
    // Searched over all spaces because the id is the table's primary key. An id already used in
    // another space is therefore answered with a 409 here and does not reach the INSERT.
    if (auto existing = SRV_TRY(load_invite(db, rec.invite_id))) {
      // Sent again as it was, it answers as the first time did.
      if (existing->record == rec && existing->package_enc == body.package_enc) return record(existing->info);
      return Response::error(409, "conflict", "invitation exists");
    }
    std::vector<std::string> docs;
    // For a page invitation the list starts with the invited page and then takes the documents
    // named in the request: page a with b and c gives a, b, c. Accepting allows keys for these
    // documents only. A space invitation stores an empty list, whatever the request named.
    if (rec.doc) {
      docs.push_back(*rec.doc);
      for (const std::string& d : body.docs.value_or(std::vector<std::string>{})) docs.push_back(d);
    }
    // Role, expiry and use limit are copied from the signed record so that the columns agree with
    // what the author signed. Only the creation time is the server's own.
    const proto::InviteInfo info{rec.invite_id, rec.space, rec.doc, rec.role, c.user_id, now_ms(), rec.expires,
                                 rec.max_uses, 0, std::nullopt};
    // The head's number is kept as roster_n, the mark join_refusal compares later removals with.
    // It is 0 while the roster has no entries.
    const auto head = SRV_TRY(roster_head(db, a.space.id));
    SRV_TRY(db.exec("INSERT INTO invites (id, space_id, doc, role, created_by, created_at, expires_at, max_uses, record, "
                    "package_enc, docs, auth_hash, roster_n) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {info.id, info.space, info.doc ? DbValue(*info.doc) : DbValue(nullptr), info.role, info.created_by,
                     info.created_at, info.expires_at, info.max_uses, proto::to_text(rec), body.package_enc,
                     proto::to_text(docs), body.auth_hash, head ? head->first : 0}));
    return record(info);
  });

  router.add("GET", "/v2/spaces/{space}/invites", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = INVITE_ADMIN(db, r, c);
    proto::InviteListResponse out;
    // rowid settles the order of invitations made in the same millisecond, so the list stays
    // stable between calls.
    for (const DbRow& row : SRV_TRY(db.rows("SELECT " + std::string(kInviteColumns) +
                                                " FROM invites WHERE space_id = ? ORDER BY created_at, rowid",
                                            {a.space.id})))
      out.invites.push_back(SRV_TRY(stored_of(row)).info);
    return record(out);
  });

  // Revoking keeps the invitation (listed with its time of revocation) and
  // drops its codes; revoking again changes nothing.
  router.add("DELETE", "/v2/spaces/{space}/invites/{invite}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = INVITE_ADMIN(db, r, c);
    const std::string& id = r.params.at("invite");
    if (!SRV_TRY(load_invite(db, id, a.space.id))) return Response::error(404, "not_found", "not_found");
    // The code lookup reads invite_codes alone and never looks at revoked_at, so the deletion is
    // what ends the codes. One transaction keeps a revoked invitation from being left with codes
    // that still answer.
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      PW_TRY(db.exec("UPDATE invites SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", {now_ms(), id}));
      return db.exec("DELETE FROM invite_codes WHERE invite_id = ?", {id});
    }));
    return Response::empty();
  });

  router.add("POST", "/v2/spaces/{space}/invites/{invite}/code", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = INVITE_ADMIN(db, r, c);
    auto body = SRV_BODY(proto::InviteCodeCreateRequest, r);
    auto invite = SRV_TRY(load_invite(db, r.params.at("invite"), a.space.id));
    if (!invite) return Response::error(404, "not_found", "not_found");
    // Revoking has dropped the codes, and this keeps new ones from being made afterwards.
    if (invite->info.revoked_at) return Response::error(410, "invite_revoked", "invite_revoked");
    if (body.code_id.empty() || body.wrapped.empty())
      return Response::error(400, "bad_request", "codeId and wrapped are needed");
    if (body.expires_at <= now_ms()) return Response::error(400, "bad_request", "expiresAt has passed");
    const std::string id_hash = sha256_hex(body.code_id);
    // INSERT OR REPLACE below would silently move a code from one invitation to another, so a hash
    // held by another invitation is refused first. For the same invitation the replacement is
    // wanted: it renews the wrapped value and the expiry.
    auto taken = SRV_TRY(db.row("SELECT invite_id FROM invite_codes WHERE id_hash = ?", {id_hash}));
    if (taken && text_of((*taken)[0]) != invite->info.id)
      return Response::error(409, "conflict", "the code belongs to another invitation");
    SRV_TRY(db.exec("INSERT OR REPLACE INTO invite_codes (id_hash, invite_id, space_id, wrapped, expires_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    {id_hash, invite->info.id, a.space.id, body.wrapped, body.expires_at}));
    return record(proto::InviteCodeInfo{invite->info.id, body.expires_at});
  });

  // Needs no signed-in caller: knowing the lookup id is enough to get the wrapped value. An
  // expired code answers 410 and an unknown one 404, so the two can be told apart.
  router.add("GET", "/v2/invite-codes/{code}", [&ctx, &db](const Request& r) {
    auto found = SRV_TRY(db.row("SELECT invite_id, wrapped, expires_at FROM invite_codes WHERE id_hash = ?",
                                {sha256_hex(r.params.at("code"))}));
    if (!found) return Response::error(404, "not_found", "code not found");
    if (int_of((*found)[2]) <= now_ms()) return Response::error(410, "code_expired", "code_expired");
    return record(proto::InviteCodeResponse{text_of((*found)[0]), text_of((*found)[1]), int_of((*found)[2]),
                                            {ctx.url}, std::nullopt, ctx.pin});
  });

  // A fetch answers also an invitation that can no longer be used: the
  // holder's device shows why.
  router.add("GET", "/v2/invites/{invite}", [&ctx, &db](const Request& r) {
    auto invite = invite_for(db, r.params.at("invite"), r.header("X-Plumwick-Invite-Auth").value_or(""));
    if (!invite) return invite.error();
    proto::InviteFetchResponse out{invite->record, invite->package_enc, {ctx.url}, invite->info.uses,
                                   invite->info.revoked_at.has_value(), std::nullopt, std::nullopt};
    // The roster's head lets the holder build an entry that continues it, as accepting requires.
    // Both fields stay unset when the space has no roster entries.
    if (auto head = SRV_TRY(roster_head(db, invite->info.space))) {
      out.roster_latest = head->first;
      out.roster_hash = head->second;
    }
    return record(out);
  });

  router.add("POST", "/v2/invites/{invite}/accept", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::InviteAcceptRequest, r);
    auto found = invite_for(db, r.params.at("invite"), body.invite_auth);
    if (!found) return found.error();
    const StoredInvite& invite = *found;
    if (auto refused = invite_unusable(invite.info, now_ms())) return *refused;
    // An invitation with any mode set is refused here, before the space and page cases part.
    if (invite.record.mode) return Response::error(400, "bad_request", "this invitation only admits join requests");
    const auto keys = SRV_TRY(published_keys(db, c.user_id));
    if (!keys) return Response::error(401, "unauthorized", "unauthorized");
    // Checks a signature over this invitation's record and the caller's id against the caller's
    // published key, so an acceptance signed by another user or for another invitation fails. A
    // missing signature counts as false. Both kinds of acceptance use it.
    auto accepted_by_caller = [&](const std::optional<std::string>& sig) {
      return sig && crypto::verify_invite_accept(invite.record, c.user_id, keys->sign_pub, *sig);
    };
    const std::string& space = invite.info.space;
    proto::AcceptInviteResponse out{space, invite.info.role, std::nullopt, std::nullopt};

    if (!invite.info.doc) {
      if (!body.roster_entry || !body.envelope)
        return Response::error(400, "bad_request", "a space invitation is accepted with a roster entry and an envelope");
      const proto::RosterEntryDto& e = *body.roster_entry;
      // The joiner writes their own entry, so each field they could bend is compared: it must add
      // the caller, be made by the caller, and carry the role and record of this very invitation.
      if (e.space != space || e.type != "add" || e.target != c.user_id || e.by != c.user_id ||
          e.role != invite.info.role || e.invite != invite.record || !accepted_by_caller(e.invite_sig))
        return Response::error(403, "forbidden", "the roster entry does not join the caller through this invitation");
      // An envelope without a user id is taken as the caller's; one that names somebody else is
      // refused.
      if (body.envelope->user_id.value_or(c.user_id) != c.user_id)
        return Response::error(400, "bad_request", "the envelope is for another user");
      if (SRV_TRY(member_role(db, space, c.user_id))) return Response::error(409, "conflict", "already a member");
      const auto head = SRV_TRY(roster_head(db, space));
      if (!head) return invite_not_found();
      const auto epoch = SRV_TRY(db.row("SELECT epoch FROM spaces WHERE id = ?", {space}));
      if (!epoch) return invite_not_found();
      // Runs before the head is compared, so a caller who cannot join at all gets that reason and
      // not a conflict that invites another try.
      if (auto refused = SRV_TRY(join_refusal(db, invite, e, c.user_id, int_of((*epoch)[0])))) return *refused;
      // With the head at entry 7, the new entry must have n 8 and carry the hash of entry 7 in
      // prev. Otherwise somebody else's entry came first, and the joiner has to build the entry
      // again on the new head.
      if (e.n != head->first + 1 || e.prev != head->second)
        return Response::error(409, "roster_conflict",
                               "the entry does not continue the roster at entry " + std::to_string(head->first));
      // Roster entry, key envelope and use count are written together. A member without an
      // envelope, or a join that was not counted, would otherwise remain if a later step failed.
      SRV_TRY(transaction(db, [&]() -> Result<void> {
        PW_TRY(append_roster_entry(db, e));
        PW_TRY(db.exec("INSERT OR REPLACE INTO space_envelopes (space, epoch, user_id, wrapped) VALUES (?, ?, ?, ?)",
                       {space, body.envelope->epoch, c.user_id, body.envelope->wrapped}));
        return count_invite_use(db, invite.info.id);
      }));
      out.roster_latest = e.n;
      // Sent after the transaction, so members who fetch the roster on this event find the new
      // entry.
      notify_space(ctx, space, "roster");
      return record(out);
    }

    if (!body.share_accept || body.share_accept->doc_id != *invite.info.doc || body.share_accept->user_id != c.user_id ||
        !accepted_by_caller(body.share_accept->invite_sig))
      return Response::error(403, "forbidden", "the acceptance does not name the caller and this page");
    // One grant per document, with every key version the caller was given.
    std::vector<proto::GrantDto> grants;
    for (const proto::DocEnvelopeDto& env : body.doc_envelopes.value_or(std::vector<proto::DocEnvelopeDto>{})) {
      // The stored list is the limit of what the invitation shares. One document outside it
      // refuses the whole acceptance, before anything is written.
      if (std::find(invite.docs.begin(), invite.docs.end(), env.doc_id) == invite.docs.end())
        return Response::error(403, "forbidden", "the invitation gives no access to " + env.doc_id);
      // Envelopes are grouped by document: a in version 1, a in version 2 and b in version 1 give
      // two grants, the first with envelopes "1" and "2". If a version is sent twice, the later
      // one wins, and so does the last proof given for a document.
      auto g = std::find_if(grants.begin(), grants.end(), [&](const auto& x) { return x.doc_id == env.doc_id; });
      if (g == grants.end()) g = grants.insert(grants.end(), {env.doc_id, c.user_id, invite.info.role, {}, {}});
      g->envelopes[std::to_string(env.v)] = env.wrapped;
      if (env.proof) g->proof = env.proof;
    }
    // The shares are stored in the name of the invitation's creator, and the use is counted in the
    // same transaction, so a failed share leaves the invitation's count as it was.
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      for (const proto::GrantDto& g : grants) PW_TRY(put_share(db, space, g, invite.info.created_by));
      return count_invite_use(db, invite.info.id);
    }));
    // Set even when no document was granted, so a page acceptance always carries a list, while a
    // space acceptance leaves it unset.
    out.docs.emplace();
    for (const proto::GrantDto& g : grants) out.docs->push_back(g.doc_id);
    notify_user(ctx, c.user_id, "shares");
    return record(out);
  });
}

}  // namespace plumwick::sync_test
