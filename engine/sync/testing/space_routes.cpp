// Spaces, their rosters, space keys and rotation, and members. A roster is
// append-only: an entry is taken only when its number is the latest + 1,
// its `prev` is the hash of the last entry and its author is the caller
// with the right to append it. Members follow the roster's add, role and
// remove entries. Keys stay sealed: the server keeps the envelopes and
// chain links it is given and hands each user their own.
#include "engine/crypto/records.h"
#include "engine/proto/members.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// The `prev` of a genesis entry, which has no entry before it, as long as a SHA-256 in hex.
const std::string kGenesisPrev(64, '0');

// Whether an author of `author_role` may append an entry of `type`.
bool may_append(std::string_view type, std::string_view author_role, bool author_is_target) {
  if (type == "add" || type == "role" || type == "rotate") return role_rank(author_role) >= role_rank("admin");
  // Anybody but the owner may leave by removing themselves; removing somebody else takes at least
  // an admin's rank.
  if (type == "remove") return author_is_target ? author_role != "owner" : role_rank(author_role) >= role_rank("admin");
  if (type == "profile") return author_is_target;
  // Other types are refused, "genesis" among them, so the roster and rotation routes cannot add a
  // second genesis entry.
  return false;
}

// An unknown id gives an empty optional. A space without a row in `space_seq` counts as being at
// 0. `role` is not filled in, as it depends on who asks.
Result<std::optional<proto::SpaceInfo>> space_of(StateDb& db, const std::string& id) {
  auto r = PW_TRY(db.row("SELECT id, kind, owner_id, epoch, COALESCE((SELECT seq FROM space_seq WHERE space_id = spaces.id), 0), state, "
                         "meta_enc, created_at FROM spaces WHERE id = ?",
                         {id}));
  if (!r) return std::optional<proto::SpaceInfo>{};
  proto::SpaceInfo s;
  s.id = text_of((*r)[0]);
  s.kind = text_of((*r)[1]);
  s.owner_id = text_of((*r)[2]);
  s.epoch = int_of((*r)[3]);
  s.seq = int_of((*r)[4]);
  s.state = text_of((*r)[5]);
  if (!is_null((*r)[6])) s.meta_enc = text_of((*r)[6]);
  s.created_at = int_of((*r)[7]);
  return std::optional<proto::SpaceInfo>(std::move(s));
}

// Why `e` may not follow `head` in `space` when `caller` appends it with
// `caller_role`; none when it may.
std::optional<Response> append_refusal(const std::string& space, const std::pair<std::int64_t, std::string>& head,
                                       const proto::RosterEntryDto& e, const std::string& caller,
                                       const std::string& caller_role) {
  // The order decides the answer: an entry for another space or by another author is refused
  // before its place in the roster is looked at, and the right to append it comes last.
  if (e.space != space) return Response::error(400, "bad_request", "the entry belongs to another space");
  if (e.by != caller) return Response::error(403, "forbidden", "the entry's author is not the caller");
  // With the head at entry 4, only entry 5 carrying the hash of entry 4 is taken. Of two writers
  // who both prepared entry 5, the later gets 409, with the number of the entry to continue from.
  if (e.n != head.first + 1 || e.prev != head.second)
    return Response::error(409, "roster_conflict",
                           "the entry does not continue the roster at entry " + std::to_string(head.first));
  if (!may_append(e.type, caller_role, e.target == caller))
    return Response::error(403, "role_forbidden", "role_forbidden");
  return std::nullopt;
}

// `epoch` comes from the caller, because a rotation changes it after the space was read. Envelopes
// are only those stored for `user`; the chain links are the same for every member.
Result<proto::SpaceKeysResponse> keys_for(StateDb& db, const std::string& space, const std::string& user,
                                          std::int64_t epoch) {
  proto::SpaceKeysResponse out;
  out.epoch = epoch;
  for (const DbRow& r : PW_TRY(db.rows(
           "SELECT epoch, wrapped FROM space_envelopes WHERE space = ? AND user_id = ? ORDER BY epoch", {space, user})))
    out.envelopes.push_back(proto::EnvelopeDto{int_of(r[0]), text_of(r[1]), user});
  for (const DbRow& r :
       PW_TRY(db.rows("SELECT epoch, wrapped_prev FROM space_chain WHERE space = ? ORDER BY epoch", {space})))
    out.chain.push_back(proto::ChainLinkDto{int_of(r[0]), text_of(r[1])});
  return out;
}

Response unknown_space() { return Response::error(404, "not_found", "space not found"); }
Response not_space_member() { return Response::error(403, "not_member", "not_member"); }


Result<std::string> memberships_of(StateDb& db, const std::string& user) {
  std::vector<proto::SpaceMembership> out;
  for (const DbRow& r : PW_TRY(db.rows("SELECT s.id, s.kind, m.role, s.epoch, s.state FROM space_members m "
                                       "JOIN spaces s ON s.id = m.space_id WHERE m.user_id = ? ORDER BY s.created_at, s.rowid",
                                       {user})))
    out.push_back(proto::SpaceMembership{text_of(r[0]), text_of(r[1]), text_of(r[2]), int_of(r[3]), text_of(r[4])});
  return proto::to_text(out);
}

}  // namespace

// An unknown space gives 404, a known one without a membership 403, and a database failure its own
// answer. The role is read from `space_members` at each call, so a roster change counts from the
// next request on.
std::expected<SpaceAccess, Response> space_access(StateDb& db, const std::string& space_id, const std::string& user) {
  auto space = space_of(db, space_id);
  if (!space) return std::unexpected(db_fault(space.error()));
  if (!*space) return std::unexpected(unknown_space());
  auto role = member_role(db, (*space)->id, user);
  if (!role) return std::unexpected(db_fault(role.error()));
  if (!*role) return std::unexpected(not_space_member());
  return SpaceAccess{std::move(**space), std::move(**role)};
}

// Callers compare the numbers, so their order is what matters. An unknown role ranks 0, below
// "reader", and fails a minimum of 1 or more.
int role_rank(std::string_view role) {
  if (role == "owner") return 5;
  if (role == "admin") return 4;
  if (role == "editor") return 3;
  if (role == "commenter") return 2;
  if (role == "reader") return 1;
  return 0;
}

Result<std::optional<std::string>> member_role(StateDb& db, const std::string& space, const std::string& user) {
  auto r = PW_TRY(db.row("SELECT role FROM space_members WHERE space_id = ? AND user_id = ?", {space, user}));
  if (!r) return std::optional<std::string>{};
  return std::optional<std::string>(text_of((*r)[0]));
}

// `min_rank` 4 gives admins and owners, 0 every member. The table holds role names and not ranks,
// so the filter runs here and not in the query.
Result<std::vector<std::string>> member_ids(StateDb& db, const std::string& space, int min_rank) {
  std::vector<std::string> out;
  for (const DbRow& r : PW_TRY(db.rows("SELECT user_id, role FROM space_members WHERE space_id = ? ORDER BY rowid", {space})))
    if (role_rank(text_of(r[1])) >= min_rank) out.push_back(text_of(r[0]));
  return out;
}

// Creation compares this hash, rotation chains by it and append_roster_entry() stores it, so a
// change here would break the link to the entries already stored.
std::string roster_entry_hash(const proto::RosterEntryDto& e) {
  return sha256_hex(crypto::roster_entry_signing_bytes(e, true));
}

// Empty when the space has no entry. The roster and rotation handlers read the result without a
// test, relying on the genesis entry that is stored in the same transaction as its space.
Result<std::optional<std::pair<std::int64_t, std::string>>> roster_head(StateDb& db, const std::string& space) {
  auto r = PW_TRY(db.row("SELECT n, hash FROM roster WHERE space = ? ORDER BY n DESC LIMIT 1", {space}));
  if (!r) return std::optional<std::pair<std::int64_t, std::string>>{};
  return std::optional<std::pair<std::int64_t, std::string>>(std::pair{int_of((*r)[0]), text_of((*r)[1])});
}

// Checks nothing itself: the caller must have made sure that the entry may follow the head. It
// belongs inside a transaction, since the entry and the member row it implies are separate writes.
// A number already taken in the space fails on the primary key.
Result<std::string> append_roster_entry(StateDb& db, const proto::RosterEntryDto& e) {
  std::string hash = roster_entry_hash(e);
  PW_TRY(db.exec("INSERT INTO roster (space, n, entry, hash) VALUES (?, ?, ?, ?)",
                 {e.space, e.n, proto::to_text(e), hash}));
  // An add for somebody who is already a member changes the role and keeps `added_at`; without a
  // role it makes a reader. Types not named here, such as "profile" and "rotate", leave the
  // members alone.
  if (e.type == "add" || e.type == "genesis") {
    PW_TRY(db.exec("INSERT INTO space_members (space_id, user_id, role, added_at) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT (space_id, user_id) DO UPDATE SET role = excluded.role",
                   {e.space, e.target, e.role.value_or("reader"), now_ms()}));
  } else if (e.type == "role") {
    PW_TRY(db.exec("UPDATE space_members SET role = ? WHERE space_id = ? AND user_id = ?",
                   {e.role.value_or(""), e.space, e.target}));
  } else if (e.type == "remove") {
    PW_TRY(db.exec("DELETE FROM space_members WHERE space_id = ? AND user_id = ?", {e.space, e.target}));
  }
  return hash;
}

// The primary keys carry rules: one roster entry per number, one envelope per user and epoch, and
// one chain link per epoch.
Result<void> space_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS space_seq (space_id TEXT PRIMARY KEY, seq INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS spaces (
      id TEXT PRIMARY KEY, kind TEXT NOT NULL, owner_id TEXT NOT NULL, epoch INTEGER NOT NULL,
      state TEXT NOT NULL, meta_enc TEXT, created_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS space_members (
      space_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL, added_at INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (space_id, user_id));
    CREATE TABLE IF NOT EXISTS roster (
      space TEXT NOT NULL, n INTEGER NOT NULL, entry TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY (space, n));
    CREATE TABLE IF NOT EXISTS space_envelopes (
      space TEXT NOT NULL, epoch INTEGER NOT NULL, user_id TEXT NOT NULL, wrapped TEXT NOT NULL,
      PRIMARY KEY (space, epoch, user_id));
    CREATE TABLE IF NOT EXISTS space_chain (
      space TEXT NOT NULL, epoch INTEGER NOT NULL, wrapped_prev TEXT NOT NULL, PRIMARY KEY (space, epoch));
  )");
}

void space_routes(Router& router, Context& ctx) {
  StateDb& db = *ctx.db;
  ctx.memberships_json = [&db](const std::string& user) {
    auto text = memberships_of(db, user);
    return text ? *text : std::string("[]");
  };

  router.add("POST", "/v2/spaces", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::CreateSpaceRequest, r);
    const proto::RosterEntryDto& g = body.roster_genesis;
    // Author and target must both be the caller, who becomes the owner; a missing role differs
    // from "owner" and is refused as well.
    if (body.id.empty() || g.space != body.id || g.n != 0 || g.type != "genesis" || g.prev != kGenesisPrev ||
        g.by != c.user_id || g.target != c.user_id || g.role != "owner")
      return Response::error(400, "bad_request", "the roster must begin with the caller's genesis entry");
    if (auto existing = SRV_TRY(space_of(db, body.id))) {
      // A repeated creation of the same space answers as the first did.
      auto head = SRV_TRY(db.row("SELECT hash FROM roster WHERE space = ? AND n = 0", {body.id}));
      // The genesis hash tells a repeat from a clash. Only the hash and the owner are compared;
      // the repeat's envelope and metadata are not stored.
      if (existing->owner_id == c.user_id && head && text_of((*head)[0]) == roster_entry_hash(g)) {
        existing->role = "owner";
        return record(*existing);
      }
      return Response::error(409, "conflict", "space exists");
    }
    proto::SpaceInfo info;
    info.id = body.id;
    info.kind = body.kind;
    info.owner_id = c.user_id;
    info.epoch = body.envelope.epoch;
    info.meta_enc = body.meta_enc;
    info.created_at = now_ms();
    // Space, genesis entry and first envelope are stored together. The genesis entry also makes
    // the caller's member row, without which space_access() would answer the owner with 403.
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      PW_TRY(db.exec("INSERT INTO spaces (id, kind, owner_id, epoch, state, meta_enc, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {info.id, info.kind, info.owner_id, info.epoch, info.state,
                      info.meta_enc ? DbValue(*info.meta_enc) : DbValue(nullptr), info.created_at}));
      PW_TRY(append_roster_entry(db, g));
      return db.exec("INSERT INTO space_envelopes (space, epoch, user_id, wrapped) VALUES (?, ?, ?, ?)",
                     {info.id, body.envelope.epoch, body.envelope.user_id.value_or(c.user_id), body.envelope.wrapped});
    }));
    info.role = "owner";
    return record(info);
  });

  router.add("PATCH", "/v2/spaces/{space}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    auto body = SRV_BODY(proto::SpaceMetaRequest, r);
    if (role_rank(a.role) < role_rank("admin")) return Response::error(403, "role_forbidden", "role_forbidden");
    SRV_TRY(db.exec("UPDATE spaces SET meta_enc = ? WHERE id = ?", {body.meta_enc, a.space.id}));
    return Response::empty();
  });

  router.add("DELETE", "/v2/spaces/{space}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    if (a.role != "owner") return Response::error(403, "role_forbidden", "role_forbidden");
    // Read before the delete, which removes the member rows and with them the names of those to
    // notify.
    const std::vector<std::string> members = SRV_TRY(space_users(db, a.space.id));
    SRV_TRY(transaction(db, [&]() -> Result<void> { return remove_space_records(db, a.space.id); }));
    // Blob chunks are outside the database and go only after the records are committed, so a
    // failed transaction leaves the space whole.
    SRV_TRY(ctx.blobs->remove_space(a.space.id));
    ctx.hub.notify(members, "roster");
    return Response::empty();
  });

  router.add("GET", "/v2/spaces/{space}/roster", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    // Inclusive: with entries 0 to 5, since=3 gives 3, 4 and 5, and the default 0 gives the whole
    // roster.
    const std::int64_t since = SRV_QUERY_INT(r, "since", 0);
    proto::RosterResponse out;
    for (const DbRow& row :
         SRV_TRY(db.rows("SELECT entry, hash FROM roster WHERE space = ? AND n >= ? ORDER BY n", {a.space.id, since}))) {
      out.entries.push_back(SRV_TRY(proto::read<proto::RosterEntryDto>(text_of(row[0]))));
      out.hashes.push_back(text_of(row[1]));
    }
    // The number of the last entry in the roster, even when `since` lies beyond it and the lists
    // are empty.
    out.latest = SRV_TRY(roster_head(db, a.space.id))->first;
    return record(out);
  });

  router.add("POST", "/v2/spaces/{space}/roster", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    auto entry = SRV_BODY(proto::RosterEntryDto, r);
    // Taken alone, a rotate entry would put a rotation in the roster while the space's epoch and
    // envelopes stay as they are.
    if (entry.type == "rotate")
      return Response::error(400, "bad_request", "rotation entries come with the key rotation");
    const auto head = *SRV_TRY(roster_head(db, a.space.id));
    if (auto refused = append_refusal(a.space.id, head, entry, c.user_id, a.role)) return *refused;
    std::string hash;
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      hash = PW_TRY(append_roster_entry(db, entry));
      return {};
    }));
    notify_space(ctx, a.space.id, "roster", entry.type == "remove" ? entry.target : std::string());
    return record(proto::RosterResponse{{entry}, {hash}, entry.n});
  });

  router.add("GET", "/v2/spaces/{space}/keys", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    return record(SRV_TRY(keys_for(db, a.space.id, c.user_id, a.space.epoch)));
  });

  router.add("POST", "/v2/spaces/{space}/keys/rotate", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    auto body = SRV_BODY(proto::KeyRotationRequest, r);
    if (role_rank(a.role) < role_rank("admin")) return Response::error(403, "role_forbidden", "role_forbidden");
    // Of two admins who both rotate from epoch 4, the first moves the space to 5; the second still
    // sends 5 where 6 is now due and gets 409.
    if (body.epoch != a.space.epoch + 1)
      return Response::error(409, "conflict", "the new epoch must be " + std::to_string(a.space.epoch + 1));
    // Every entry must continue the one before it; the caller's role is the
    // one in force before the rotation.
    auto head = *SRV_TRY(roster_head(db, a.space.id));
    for (const proto::RosterEntryDto& e : body.roster_entries) {
      if (auto refused = append_refusal(a.space.id, head, e, c.user_id, a.role)) return *refused;
      // Moves the head in memory only. With entry 7 stored, entry 8 is checked against it and
      // entry 9 against the hash of 8, and nothing is written before all have passed.
      head = {e.n, roster_entry_hash(e)};
    }
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      for (const proto::RosterEntryDto& e : body.roster_entries) PW_TRY(append_roster_entry(db, e));
      // Users are taken as sent: a member left out gets no envelope for the new epoch. An envelope
      // already there for the same user and epoch is replaced, whereas a second chain link for the
      // epoch fails and undoes the rotation.
      for (const auto& [user, wrapped] : body.envelopes)
        PW_TRY(db.exec("INSERT OR REPLACE INTO space_envelopes (space, epoch, user_id, wrapped) VALUES (?, ?, ?, ?)",
                       {a.space.id, body.epoch, user, wrapped}));
      PW_TRY(db.exec("INSERT INTO space_chain (space, epoch, wrapped_prev) VALUES (?, ?, ?)",
                     {a.space.id, body.epoch, body.chain}));
      return db.exec("UPDATE spaces SET epoch = ? WHERE id = ?", {body.epoch, a.space.id});
    }));
    std::string removed;
    for (const proto::RosterEntryDto& e : body.roster_entries)
      if (e.type == "remove") removed = e.target;
    notify_space(ctx, a.space.id, "roster", removed);
    notify_space(ctx, a.space.id, "keys");
    // `a.space` was read before the rotation and still holds the old epoch, hence `body.epoch`.
    return record(SRV_TRY(keys_for(db, a.space.id, c.user_id, body.epoch)));
  });

  // Open to the space's members and to the holders of a share of one of its
  // documents: a guest checks the changes of whichever member wrote them.
  router.add("GET", "/v2/spaces/{space}/members", [&ctx, &db](const Request& r) -> Response {
    const Caller c = SRV_AUTH(ctx, r);
    const std::string& space = r.params.at("space");
    // Shares are looked up only when access was refused. A share of one document is enough;
    // without it the first refusal stands, 404 for an unknown space and 403 for a non-member.
    if (auto a = space_access(db, space, c.user_id);
        !a && !SRV_TRY(db.row("SELECT 1 FROM shares WHERE space_id = ? AND user_id = ? LIMIT 1", {space, c.user_id})))
      return a.error();
    proto::MembersResponse out;
    for (const DbRow& row : SRV_TRY(db.rows(
             "SELECT user_id, role, added_at FROM space_members WHERE space_id = ? ORDER BY added_at, rowid", {space}))) {
      proto::MemberDto m{text_of(row[0]), text_of(row[1]), int_of(row[2]), std::nullopt};
      m.keys = SRV_TRY(published_keys(db, m.user_id));
      out.members.push_back(std::move(m));
    }
    return record(out);
  });
}

}  // namespace plumwick::sync_test
