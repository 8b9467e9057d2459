// "createSpace": everything that makes the space is made here first (id,
// key of epoch 0, the signed genesis with the own profile, the owner's
// envelope, the sealed name and icon) and sent in one request; only once
// the server took it are the key, the space row, the space document and
// its sync row written, and the pass woken to push the document.
#include "common/clock.h"
#include "crdt/units/ids.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

OpResult create_space_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string name = args.text("name");
  const std::optional<std::string> icon_text = args.opt_text("icon");
  const std::optional<Icon> icon = icon_text ? std::optional(Icon::emoji(*icon_text)) : std::nullopt;

  const std::string space = ids::new_uuid();
  auto sk = crypto::random_secret<32>();
  auto keys = crypto::team::derive_space_keys(space, 0, sk.bytes());
  if (!keys) co_return fail(from_crypto(keys.error()));

  const auto& me = server_of(account).user_keys();
  const std::optional<std::string> profile = sealed_own_profile(account, *keys, own_user_name(account), std::nullopt);
  crypto::RosterEntryDto genesis = crypto::genesis_roster_entry(me, space, wall_ms(), 0, profile);
  auto envelope = crypto::wrap_space_key(*keys, me.user_id, me.box.public_key);
  if (!envelope) co_return fail(from_crypto(envelope.error()));
  const std::string meta = space_meta_json(name, icon);
  proto::CreateSpaceRequest body{space, "team", std::move(genesis), std::move(*envelope),
                                 crypto::seal_space_meta(*keys, crypto::as_bytes(meta))};

  auto& server = server_of(account);
  auto call = transport::create_space(*server.transport(), server.token(), body);
  auto created = co_await std::move(call);
  if (!created) co_return fail(std::move(created).error());

  if (auto kept = store_space_key(account, *keys); !kept) co_return fail(std::move(kept).error());
  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(repo::rows::convert_space(repo, space, "team", "owner", name, icon));
    repo.notify_change(repo::RepoChange::tree());
    PW_TRY(repo.update_space_doc(space, name, icon));
    store::SpaceSyncRow row =
        repo::rows::space_by_id(repo, space).value_or(store::SpaceSyncRow::make(space, "team", "owner", 0));
    row.role = "owner";
    row.epoch = 0;
    return repo::upsert_space(repo, row);
  });
  if (!stored) co_return fail(from_store(stored.error()));
  context_of(account).wake.notify();
  co_return json::Value(space);
}

}  // namespace plumwick::sync::team_ops
