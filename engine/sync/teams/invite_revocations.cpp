#include "engine/sync/teams/invite_revocations.h"

#include <vector>

#include "crdt/json/json.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/invites.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

namespace {

std::string queue_name(const std::string& space) { return "unrevoked." + space; }

Result<void> put_queue(repo::Repo& repo, const std::string& space, const std::map<std::string, std::int64_t>& queue) {
  if (queue.empty()) return repo::rows::sync_kv_put(repo, queue_name(space), std::nullopt);
  json::Object out;
  for (const auto& [id, t] : queue) out.set(id, json::Value(t));
  return repo::rows::sync_kv_put(repo, queue_name(space), json::to_text(json::Value(std::move(out))));
}

// The server's answer says the revocation can never be taken: the
// invitation or its space is gone, or this user may not revoke it.
bool refused_for_good(const SyncError& e) {
  if (e.kind() != SyncError::Kind::server) return false;
  const std::string code = e.code();
  return code == "not_found" || code == "role_forbidden" || code == "not_member" || code == "forbidden";
}

}  // namespace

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

Result<void> revoke_usable_invites(repo::Repo& repo, const std::string& space, std::int64_t t) {
  return repo::rows::in_savepoint(repo, [&]() -> Result<void> {
    std::vector<store::InviteRow> rows = repo::rows::list_invites(repo, space);
    std::map<std::string, std::int64_t> queue = queued_revocations(repo, space);
    for (store::InviteRow& row : rows)
      if (!row.revoked_at && row.uses < row.max_uses && row.expires_at > t) {
        row.revoked_at = t;
        queue.emplace(row.id, t);
      }
    PW_TRY(repo::rows::replace_invites(repo, space, rows));
    PW_TRY(put_queue(repo, space, queue));
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
}

Step<void> send_revocations(SyncContext& ctx, std::string space_id) {
  ServerAccount& account = *ctx.account;
  const std::string space = space_id;
  auto read = account.store().with_repo([&](repo::Repo& repo) { return queued_revocations(repo, space); });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  const std::map<std::string, std::int64_t> queue = std::move(*read);
  for (const auto& entry : queue) {
    const std::string& id = entry.first;
    const std::string token = account.token();
    auto call = transport::revoke_invite(*account.transport(), token, space, id);
    auto sent = co_await std::move(call);
    if (!sent && !refused_for_good(sent.error())) co_return transport::fail(std::move(sent).error());
    if (!sent) sync_log("revocation of invitation " + id + " dropped: " + sent.error().message());
    // Read again: a removal may have queued more meanwhile.
    const std::string done = id;
    auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      std::map<std::string, std::int64_t> left = queued_revocations(repo, space);
      left.erase(done);
      return put_queue(repo, space, left);
    });
    if (!kept) co_return transport::fail(SyncError::internal(kept.error().message));
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
