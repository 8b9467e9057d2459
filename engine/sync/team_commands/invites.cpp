// "createInvite": an admin's invitation to the space, carrying the space
// key of the roster's epoch in its sealed package. The server keeps the
// signed record, the hash of the authorisation value and the package; this
// device keeps the row and the secret sealed under the local key, so only
// it can show the invitation's links or give it a code.
#include "engine/store/invites.h"

#include <algorithm>

#include "common/clock.h"
#include "crdt/units/ids.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/team_commands/invites.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

// True for the empty string too, so an empty label and one of spaces are treated alike.
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// Gives a one-member object whose key tells the kind: "emoji" for an emoji, "att" for anything
// else.
std::string icon_text(const Icon& icon) {
  json::Object o;
  o.insert(icon.kind == Icon::Kind::emoji ? "emoji" : "att", icon.value);
  return json::to_text(json::Value(std::move(o)));
}

}  // namespace

// The account is taken by reference, so the caller has to keep it alive until the awaited call
// ends. The server is asked before anything is stored, which means a refused invitation leaves no
// local row. The caller has checked the right to invite and filled the key part of the package;
// titles and names of the inviter are added here.
boost::asio::awaitable<SyncResult<proto::InviteScreen>> issue_invite(const Account& account, IssueRequest request) {
  const std::string id = ids::new_uuid();
  const std::int64_t now = wall_ms();
  const std::string me = own_user(account);
  crypto::InvitePackage package = std::move(request.package);

  auto named = store_of(account).with_repo([&](repo::Repo& repo) {
    // A page invitation is titled after the page, but only if the page index is available and
    // knows it; otherwise the title stays as the caller left it.
    if (request.page) {
      if (repo.ensure_page_index()) {
        if (const auto* row = repo.page_index().row(*request.page)) package.title = row->title;
      }
    } else {
      store::SpaceInfo info = repo::rows::space_info(repo, request.space);
      package.title = info.name;
      if (info.icon) package.icon = icon_text(*info.icon);
    }
    for (const store::MemberRow& m : repo::rows::list_members(repo, request.space))
      if (m.user_id == me && m.name && !m.name->empty()) package.by_name = m.name;
    // The name in the space's member list takes precedence; the general user name only fills the
    // gap.
    if (!package.by_name) package.by_name = repo::rows::kv_user_name(repo);
    if (auto mine = directory::me_state(repo)) package.by_username = mine->username;
  });
  if (!named) co_return fail(from_store(named.error()));
  package.by = me;
  package.by_sign_pub = server_of(account).user_keys().sign.public_b64();

  std::optional<std::vector<std::string>> docs;
  // The record lists each document id once, in sorted order, even when the package holds several
  // keys for one: ids b, a, b become a, b. Space invitations leave the list unset.
  if (request.page && package.docs && !package.docs->empty()) {
    std::vector<std::string> ids;
    for (const crypto::InviteDocKey& k : *package.docs) ids.push_back(k.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    docs = std::move(ids);
  }
  // The lifetime turns into an absolute expiry here: now plus ttl, both in milliseconds. The fresh
  // keys come back beside the body because their secret is needed again for the local copy and the
  // links.
  auto [body, keys] = crypto::sign_invite(
      server_of(account).user_keys(), id, request.space,
      request.page ? std::optional<std::string_view>(*request.page) : std::nullopt, request.role, now + request.ttl,
      request.max_uses, package, crypto::team::new_invite_keys(),
      request.mode ? std::optional<std::string_view>(*request.mode) : std::nullopt);
  body.docs = std::move(docs);

  auto& server = server_of(account);
  auto call = transport::create_invite(*server.transport(), server.token(), request.space, body);
  auto info = co_await std::move(call);
  if (!info) co_return fail(std::move(info).error());

  // The server's answer decides expiry, use limit, use count and revocation, so the row matches
  // what it will enforce. Only a creation time of zero or less is replaced by the local clock read
  // before the call.
  store::InviteRow row{id, request.space, request.page, request.role, me,
                       info->created_at > 0 ? info->created_at : now, info->expires_at, info->max_uses, info->uses,
                       info->revoked_at, std::nullopt};
  // The label is not among the values given to sign_invite; it is put on the local row, and a
  // blank one is dropped.
  if (request.label && !blank(*request.label)) row.label = request.label;
  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    std::optional<store::Bytes> sealed;
    // Without a local key the row is stored with no sealed secret. The secret is never handed to
    // the store in the open.
    if (repo.local_key())
      sealed = crypto::seal_local(*repo.local_key(), keys.secret.bytes(), store::invite_label(id));
    PW_TRY(repo::rows::store_invite(repo, row, sealed));
    // Announced only after the row is stored, so that listeners who read the repository find it.
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!stored) co_return fail(from_store(stored.error()));
  co_return invite_screen(account, row, keys.secret.bytes());
}

// Parameters are taken by value because the coroutine suspends, while callers pass temporaries
// such as a member's name.
boost::asio::awaitable<SyncResult<proto::InviteScreen>> create_invite(Account account, std::string space,
                                                                      std::string role,
                                                                      std::optional<std::string> label,
                                                                      std::int64_t ttl, std::int64_t max_uses) {
  // Limits are checked before the roster is loaded, so bad values cost no round trip.
  if (auto limits = check_invite_limits(ttl, max_uses); !limits) co_return fail(std::move(limits).error());

  auto load = load_roster_to_grant(account, space, role);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  const std::int64_t epoch = loaded->roster.epoch;
  // The key has to belong to the epoch of the roster just loaded, since the package states both
  // together. If this device lacks that key, nothing is issued.
  auto keys = space_key_of(account, space, epoch);
  if (!keys) co_return fail(SyncError::key_unavailable("no key for epoch " + std::to_string(epoch)));

  // Page and mode stay unset, which makes issue_invite title it after the space and issue it
  // without a mode.
  IssueRequest request;
  request.space = space;
  request.role = role;
  request.ttl = ttl;
  request.max_uses = max_uses;
  request.label = label;
  request.package.epoch = epoch;
  request.package.space = space;
  request.package.sk = crypto::b64_std(keys->sk().bytes());
  auto issue = issue_invite(account, std::move(request));
  co_return co_await std::move(issue);
}

// Wraps create_invite for a command; decide_request_op calls it as well and reads "invite" and
// "appText" from the object returned.
OpResult create_invite_op(OpEnv env, OpArgs args) {
  auto create = create_invite(env.account, args.text("space"), args.text("role"), args.opt_text("label"), args.ttl(),
                              args.max_uses());
  auto screen = co_await std::move(create);
  if (!screen) co_return fail(std::move(screen).error());
  co_return proto::to_value(*screen);
}

}  // namespace plumwick::sync::team_ops
