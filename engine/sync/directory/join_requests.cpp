/*
 * Refreshes the stored join requests of the administered team spaces: sync_space_requests takes
 * the space rows, asks the server space by space and passes each request through
 * verify_join_request, which checks the signed statement rebuilt by join_request_text. The verdict
 * is stored with the request and decides whether a user name is looked up for it. A failing space
 * is logged and keeps its old list, while "not_found" ends the loop.
 */
#include "engine/sync/directory/join_requests.h"

#include "engine/crypto/account.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/sign.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/teams/usernames.h"
#include "engine/sync/teams/user_names.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::directory {

// The signature covers these exact bytes, so changing the order, a separator or the number format
// makes existing requests fail. Invite "i1", user "u1" and t 7 give
// "plumwick/v2/join-request|i1|u1|7".
std::string join_request_text(std::string_view invite, std::string_view user, std::int64_t t) {
  std::string s = "plumwick/v2/join-request|";
  s += invite;
  s += '|';
  s += user;
  s += '|';
  s += std::to_string(t);
  return s;
}

// The request is taken by value because record and keys below refer into it across a suspension.
boost::asio::awaitable<bool> verify_join_request(SyncContext& ctx, proto::JoinRequestDto request) {
  const crypto::InviteRecordDto& record = request.record;
  // These comparisons tie the outer fields to the signed record. An unset mode is unequal too, and
  // keys must be present before they are dereferenced below.
  if (!request.keys || record.invite_id != request.invite_id || record.space != request.space_id ||
      record.mode != std::optional<std::string>("request"))
    co_return false;
  const proto::UserKeysResponse& keys = *request.keys;
  auto lookup = team::sign_key_of(ctx, record.by);
  const std::optional<std::string> inviter = co_await std::move(lookup);
  if (!inviter || !crypto::verify_invite_record(record, *inviter)) co_return false;
  if (!crypto::verify_invite_accept(record, request.user_id, keys.sign_pub, request.invite_sig)) co_return false;
  if (!crypto::account::verify_user_keys(crypto::UserKeysDto{request.user_id, keys.sign_pub, keys.box_pub, keys.self_sig}))
    co_return false;
  // Without a pin the request can still pass, and no pin is written here.
  if (auto pin = tofu::pin_get(ctx.account->store(), request.user_id); pin && *pin != keys.sign_pub) co_return false;
  co_return crypto::verify_signature(keys.sign_pub, join_request_text(request.invite_id, request.user_id, request.t),
                                     request.sig);
}

Step<void> sync_space_requests(SyncContext& ctx) {
  ServerAccount& account = *ctx.account;
  // The rows are copied out, so the repo is not held across the network waits. If it cannot be
  // read, the pass succeeds with nothing to do.
  std::vector<store::SpaceSyncRow> rows =
      account.store()
          .with_repo([&](repo::Repo& repo) { return repo::rows::space_sync_rows(repo); })
          .value_or(std::vector<store::SpaceSyncRow>{});
  for (const store::SpaceSyncRow& row : rows) {
    if (row.kind != "team" || !role::at_least(row.role, "admin")) continue;
    auto call = transport::space_requests(*account.transport(), account.token(), row.id);
    auto answer = co_await std::move(call);
    if (!answer) {
      const SyncError& e = answer.error();
      if (e.kind() == SyncError::Kind::server && e.code() == "not_found") {
        ctx.directory.requests_unsupported.store(true);
        co_return SyncResult<void>{};
      }
      sync_log("requests of " + row.id + ": " + e.message());
      continue;
    }
    std::vector<proto::Req> list;
    for (const proto::JoinRequestDto& r : answer->requests) {
      auto check = verify_join_request(ctx, r);
      const bool verified = co_await std::move(check);
      std::optional<std::string> username;
      // A verified request has keys, which is what permits the dereference.
      if (verified) username = uname_put(account.store(), r.user_id, *r.keys);
      list.push_back(proto::Req{r.invite_id, r.space_id, r.user_id, username, r.at, r.record.role, r.state, verified});
    }
    auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      // The comparison includes order. An equal list causes neither a write nor a change notice.
      if (plumwick::directory::join_requests_get(repo, row.id) == list) return {};
      PW_TRY(plumwick::directory::requests_put(repo, row.id, list));
      repo.notify_change(repo::RepoChange::team());
      return {};
    });
    if (!kept) sync_log("requests of " + row.id + " not kept: " + kept.error().message);
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::directory
