/*
 * Keeps three JSON records per space in the repo's key-value rows: the queue of revocations owed
 * to the server, the noted removals and the noted demotions. A change is noted first; settling
 * compares the note with the roster, and for a removal that landed it reloads the invitations,
 * marks the usable ones revoked and fills the queue, which is then emptied one request at a time.
 * Updates read the stored record again instead of writing back a copy held across a co_await, so
 * that entries added meanwhile survive.
 */
#include "engine/sync/teams/invite_revocations.h"

#include <vector>

#include "crdt/json/json.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/invites.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/roster.h"
#include "engine/sync/teams/invite_list.h"
#include "engine/sync/teams/rotation.h"
#include "engine/sync/teams/verify_roster.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

namespace {

std::string queue_name(const std::string& space) { return "unrevoked." + space; }
// Removals and demotions are noted apart, so that neither replaces a note
// of the other for the same user.
std::string notes_name(const std::string& space, bool demotion) {
  return (demotion ? "demoting." : "removing.") + space;
}

// Writes the whole queue, so a caller passes everything that is still owed and not just what
// changed. An empty queue is put as no value, which queued_revocations reads as an empty map.
Result<void> put_queue(repo::Repo& repo, const std::string& space, const std::map<std::string, std::int64_t>& queue) {
  if (queue.empty()) return repo::rows::sync_kv_put(repo, queue_name(space), std::nullopt);
  json::Object out;
  for (const auto& [id, t] : queue) out.set(id, json::Value(t));
  return repo::rows::sync_kv_put(repo, queue_name(space), json::to_text(json::Value(std::move(out))));
}

// The notes of one kind, by user.
std::map<std::string, PendingChange> read_notes(repo::Repo& repo, const std::string& space, bool demotion) {
  // A record that is absent or is not a JSON object reads as no notes. A single note without
  // integer "n" and "t", or a demotion without a string "role", is skipped and the others are
  // kept.
  std::map<std::string, PendingChange> out;
  const std::optional<std::string> text = repo::rows::sync_kv_get(repo, notes_name(space, demotion));
  if (!text) return out;
  auto value = json::parse(*text);
  const json::Object* o = value ? value->as_object() : nullptr;
  if (!o) return out;
  for (const auto& [user, v] : *o) {
    const json::Object* r = v.as_object();
    const json::Value* n = r ? r->find("n") : nullptr;
    const json::Value* t = r ? r->find("t") : nullptr;
    if (!n || !t || !n->as_i64() || !t->as_i64()) continue;
    std::optional<std::string> role;
    if (demotion) {
      const json::Value* given = r->find("role");
      if (!given || !given->is_string()) continue;
      role = std::string(*given->as_string());
    }
    // Grants that are absent or cannot be read leave the list empty, but the change itself still
    // counts: a removal that landed must revoke the invitations even when there is nothing to sign
    // again.
    PendingChange& change = out[user] = PendingChange{user, *n->as_i64(), *t->as_i64(), {}, std::move(role)};
    if (const json::Value* grants = r->find("grants"))
      if (auto read = proto::read_value<std::vector<proto::DocShareDto>>(*grants)) change.grants = std::move(*read);
  }
  return out;
}

// Replaces all notes of one kind. The record's name tells the kind when the notes are read back,
// so `notes` must hold only changes with a role when `demotion` is true, and only changes without
// one otherwise.
Result<void> put_notes(repo::Repo& repo, const std::string& space, bool demotion,
                       const std::map<std::string, PendingChange>& notes) {
  const std::string name = notes_name(space, demotion);
  if (notes.empty()) return repo::rows::sync_kv_put(repo, name, std::nullopt);
  json::Object out;
  for (const auto& [user, r] : notes) {
    json::Object note = json::Object().set("n", json::Value(r.n)).set("t", json::Value(r.t));
    if (r.role) note.set("role", json::Value(*r.role));
    out.set(user, json::Value(std::move(note.set("grants", proto::to_value(r.grants)))));
  }
  return repo::rows::sync_kv_put(repo, name, json::to_text(json::Value(std::move(out))));
}

// Drops the note of the change, unless a later attempt at it replaced it.
Result<void> drop_note(repo::Repo& repo, const std::string& space, const PendingChange& change) {
  const bool demotion = change.role.has_value();
  std::map<std::string, PendingChange> notes = read_notes(repo, space, demotion);
  auto it = notes.find(change.user);
  // The entry number tells two attempts apart: if a note with n = 10 was stored while the change
  // with n = 8 was being settled, dropping the latter leaves the note in place and still succeeds.
  if (it == notes.end() || it->second.n != change.n) return {};
  notes.erase(it);
  return put_notes(repo, space, demotion, notes);
}

// Whether the roster holds the change's own entry: `user` removed, or given
// the role, at `n`.
bool change_landed(const Roster& roster, const PendingChange& change) {
  auto it = roster.role_history.find(change.user);
  if (it == roster.role_history.end()) return false;
  // Number and role must both match, since an entry of somebody else's may have taken the number.
  // A removal has no role and so matches only an item without one. The whole history is searched,
  // because later entries for the same user may follow.
  for (const RoleItem& item : it->second)
    if (item.n == change.n && item.role == change.role) return true;
  return false;
}

// The server's answer says the revocation can never be taken: the
// invitation or its space is gone, or this user may not revoke it.
bool refused_for_good(const SyncError& e) {
  // Failures that are not an answer of the server, such as a lost connection, say nothing about
  // the invitation, so the revocation stays queued.
  if (e.kind() != SyncError::Kind::server) return false;
  const std::string code = e.code();
  return code == "not_found" || code == "role_forbidden" || code == "not_member" || code == "forbidden";
}

}  // namespace

// Entries whose time is not an integer are skipped. reload_invites reads this too, to keep rows
// revoked here while the server still lists them as open.
std::map<std::string, std::int64_t> queued_revocations(repo::Repo& repo, const std::string& space) {
  std::map<std::string, std::int64_t> out;
  const std::optional<std::string> text = repo::rows::sync_kv_get(repo, queue_name(space));
  if (!text) return out;
  auto value = json::parse(*text);
  const json::Object* o = value ? value->as_object() : nullptr;
  if (!o) return out;
  for (const auto& [id, t] : *o)
    if (auto at = t.as_i64()) out[id] = *at;
  return out;
}

Result<void> note_change(repo::Repo& repo, const std::string& space, const PendingChange& change) {
  const bool demotion = change.role.has_value();
  std::map<std::string, PendingChange> notes = read_notes(repo, space, demotion);
  notes.insert_or_assign(change.user, change);
  return put_notes(repo, space, demotion, notes);
}

std::vector<PendingChange> noted_changes(repo::Repo& repo, const std::string& space) {
  std::vector<PendingChange> out;
  // Within a kind the changes come in order of user id. The loop keeps the temporary map alive, so
  // its notes can be moved out.
  for (const bool demotion : {false, true})
    for (auto& [user, change] : read_notes(repo, space, demotion)) out.push_back(std::move(change));
  return out;
}

Result<void> revoke_usable_invites(repo::Repo& repo, const std::string& space, const PendingChange& removal) {
  const std::int64_t t = removal.t;
  // Rows and queue change together or not at all: a row marked revoked without its queue entry
  // would never be sent to the server.
  return repo::rows::in_savepoint(repo, [&]() -> Result<void> {
    std::vector<store::InviteRow> rows = repo::rows::list_invites(repo, space);
    std::map<std::string, std::int64_t> queue = queued_revocations(repo, space);
    for (store::InviteRow& row : rows)
      if (!row.revoked_at && row.uses < row.max_uses && row.expires_at > t) {
        // The row takes the removal's time, not the time of settling, which may be much later. For
        // t = 1000, an invitation with 2 of 3 uses that expires at 1001 is revoked; one that
        // expires at 1000, or has 3 of 3 uses, is left alone.
        row.revoked_at = t;
        // emplace keeps the time of an id that is already queued.
        queue.emplace(row.id, t);
      }
    PW_TRY(repo::rows::replace_invites(repo, space, rows));
    PW_TRY(put_queue(repo, space, queue));
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
}

// The note goes last: if the process ends during the signing, the next settling finds the note and
// signs again. `space` and `change` are taken by value, so they live in the coroutine across the
// await.
boost::asio::awaitable<Result<void>> resign_and_forget(SyncContext& ctx, std::string space, PendingChange change) {
  if (!change.grants.empty()) {
    auto resign = resign_grants(ctx, space, change.grants);
    co_await std::move(resign);
  }
  co_return ctx.account->store().with_repo([&](repo::Repo& repo) { return drop_note(repo, space, change); });
}

Step<void> settle_noted_changes(SyncContext& ctx, std::string space_id) {
  ServerAccount& account = *ctx.account;
  const std::string space = space_id;
  auto read = account.store().with_repo([&](repo::Repo& repo) { return noted_changes(repo, space); });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  // Without notes there is nothing to judge, which spares loading the roster.
  if (read->empty()) co_return SyncResult<void>{};
  const std::vector<PendingChange> notes = std::move(*read);
  auto load = load_roster(ctx, space);
  auto roster = co_await std::move(load);
  // No note is judged without a verified roster; all of them stay for the next time.
  if (!roster) co_return transport::fail(std::move(roster).error());
  for (const PendingChange& change : notes) {
    if (change_landed(*roster, change)) {
      if (!change.role) {
        // Invitations made on other devices are known once the list is read.
        auto reload = reload_invites(ctx, space);
        if (auto reloaded = co_await std::move(reload); !reloaded) co_return reloaded;
        // This must come before resign_and_forget, which drops the note: a failure here returns
        // with the note still stored, so the revocations are tried again.
        auto revoked = account.store().with_repo(
            [&](repo::Repo& repo) { return revoke_usable_invites(repo, space, change); });
        if (!revoked) co_return transport::fail(SyncError::internal(revoked.error().message));
      }
      auto resign = resign_and_forget(ctx, space, change);
      if (auto done = co_await std::move(resign); !done) co_return transport::fail(SyncError::internal(done.error().message));
      continue;
    }
    // A removal's "rotate" builds on the entry before it, a demotion's
    // "role" entry on the one before it: once the roster has an entry past
    // that one that is not the change's own, it never lands.
    const std::int64_t base = change.n - (change.role ? 1 : 2);
    // A removal with n = 12 has base 10, its "rotate" being 11: at head 10 it is undecided and
    // stays, at head 11 without its own entry it is dropped. A demotion with n = 12 has base 11
    // and is dropped from head 12 on.
    if (roster->head <= base) continue;
    auto dropped = account.store().with_repo([&](repo::Repo& repo) { return drop_note(repo, space, change); });
    if (!dropped) co_return transport::fail(SyncError::internal(dropped.error().message));
  }
  co_return SyncResult<void>{};
}

Step<void> send_revocations(SyncContext& ctx, std::string space_id) {
  ServerAccount& account = *ctx.account;
  const std::string space = space_id;
  auto read = account.store().with_repo([&](repo::Repo& repo) { return queued_revocations(repo, space); });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  // The loop walks this snapshot; revocations queued while it runs wait for the next call.
  const std::map<std::string, std::int64_t> queue = std::move(*read);
  for (const auto& entry : queue) {
    const std::string& id = entry.first;
    const std::string token = account.token();
    auto call = transport::revoke_invite(*account.transport(), token, space, id);
    auto sent = co_await std::move(call);
    // Entries already handled have left the stored queue by now, so the next call starts with this
    // one.
    if (!sent && !refused_for_good(sent.error())) co_return transport::fail(std::move(sent).error());
    if (!sent) sync_log("revocation of invitation " + id + " dropped: " + sent.error().message());
    // Read again: a removal may have queued more meanwhile.
    const std::string done = id;
    auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      // With a and b queued and c added during the request for a, writing back the snapshot
      // without a would lose c; the fresh read keeps both b and c.
      std::map<std::string, std::int64_t> left = queued_revocations(repo, space);
      left.erase(done);
      return put_queue(repo, space, left);
    });
    if (!kept) co_return transport::fail(SyncError::internal(kept.error().message));
  }
  co_return SyncResult<void>{};
}

// With the three records cleared, settling and sending find nothing to do for the space.
Result<void> forget_revocations(repo::Repo& repo, const std::string& space) {
  PW_TRY(repo::rows::sync_kv_put(repo, queue_name(space), std::nullopt));
  PW_TRY(repo::rows::sync_kv_put(repo, notes_name(space, false), std::nullopt));
  return repo::rows::sync_kv_put(repo, notes_name(space, true), std::nullopt);
}

}  // namespace plumwick::sync::team
