// "updateSpace" (admins: a new name and icon, sealed under the newest space
// key, then the space document) and "deleteSpace" (the owner: deleted on
// the server, then everything of it here).
#include "engine/crypto/sealed_texts.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

// The server is changed before anything local, so a refused request leaves the local name and icon
// as they were. The right is judged on a freshly verified roster, not on the role in the local
// row. A store error after the request is reported although the server already has the new name.
OpResult update_space_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string name = args.text("name");
  const std::optional<std::string> icon_text = args.opt_text("icon");
  // Without an icon argument this is nullopt, and that same value goes into the sealed metadata,
  // the space row and the space document.
  const std::optional<Icon> icon = icon_text ? std::optional(Icon::emoji(*icon_text)) : std::nullopt;

  auto load = load_space_roster(account, space);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  if (auto role = require_role(account, loaded->roster, "manage"); !role) co_return fail(std::move(role).error());
  auto keys = latest_space_key(account, space);
  if (!keys) co_return fail(std::move(keys).error());

  auto& server = server_of(account);
  const std::string meta = space_meta_json(name, icon);
  // Name and icon travel as one sealed JSON text, so each update replaces both together.
  proto::SpaceMetaRequest body{crypto::seal_space_meta(*keys, crypto::as_bytes(meta))};
  auto call = transport::update_space(*server.transport(), server.token(), space, body);
  auto sent = co_await std::move(call);
  if (!sent) co_return fail(std::move(sent).error());

  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    const auto row = repo::rows::space_by_id(repo, space);
    // The role in the local row is carried over; "admin" stands in only when the space has no row
    // here.
    PW_TRY(repo::rows::convert_space(repo, space, "team", row ? row->role : std::string("admin"), name, icon));
    repo.notify_change(repo::RepoChange::tree());
    return repo.update_space_doc(space, name, icon);
  });
  if (!stored) co_return fail(from_store(stored.error()));
  context_of(account).wake.notify();
  co_return json::Value();
}

// Needs the "own" right, which is stricter than the "manage" asked for an update. Local data goes
// only after the server has confirmed the deletion, so a failed request leaves the space usable
// here.
OpResult delete_space_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  auto load = load_space_roster(account, space);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  if (auto role = require_role(account, loaded->roster, "own"); !role) co_return fail(std::move(role).error());
  // Read before the deletion because forget_space needs the name and also removes the local data
  // of the space.
  const std::string name = space_name(account, space);

  auto& server = server_of(account);
  auto call = transport::delete_space(*server.transport(), server.token(), space);
  auto deleted = co_await std::move(call);
  if (!deleted) co_return fail(std::move(deleted).error());
  // A failure here is returned even though the space is already gone from the server.
  if (auto gone = forget_space(account, space, name); !gone) co_return fail(std::move(gone).error());
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
