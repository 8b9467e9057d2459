// Trust in other users' identity keys: the verified mark over a pinned key
// ("setVerified"), the safety number two people compare ("safetyNumber"),
// and taking a changed key as the new pin ("acceptIdentityChange"), after
// which what that user wrote is pulled again under the new key.
#include <set>

#include "engine/crypto/primitives.h"
#include "engine/crypto/safety_number.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kv.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"

namespace plumwick::sync::team_ops {

// The mark under "tofu?" holds the pinned key itself and not a mere yes, so it says which key was
// verified. Without a pin nothing is written and the answer is still null; verified off clears the
// mark.
OpResult set_verified_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string user = args.text("user");
  const bool verified = args.flag_on("verified");
  auto& store = store_of(account);
  if (auto pin = tofu::pin_get(store, user))
    (void)kv::set(store, kv::sync_key("tofu?", user), verified ? std::optional(*pin) : std::nullopt);
  raise_team_notice(account);
  co_return json::Value();
}

// Computed from the pinned key, not from a changed one waiting under "tofu!", so the number stays
// the same until the change is accepted. The answer is null for the user themself, without a pin,
// or when the pin does not decode to 32 bytes.
OpResult safety_number_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string user = args.text("user");
  const auto& me = server_of(account).user_keys();
  if (user == me.user_id) co_return json::Value();
  auto pin = tofu::pin_get(store_of(account), user);
  if (!pin) co_return json::Value();
  auto key = crypto::decode_b64_std(*pin);
  if (!key || key->size() != 32) co_return json::Value();
  co_return json::Value(crypto::safety_number(crypto::as_bytes(me.user_id), me.sign.public_key(),
                                              crypto::as_bytes(user), *key));
}

// Moves the key waiting under "tofu!" into the pin at "tofu.", keeps the old pin in the history at
// "tofu~", and clears the verified mark, which belonged to the old key.
OpResult accept_identity_change_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string user = args.text("user");
  auto& store = store_of(account);
  const auto pending = kv::get(store, kv::sync_key("tofu!", user));
  // Without a waiting key nothing is touched, so a second call after a successful one does
  // nothing.
  if (!pending) co_return json::Value();
  if (auto old = tofu::pin_get(store, user)) {
    std::vector<std::string> history = tofu::history_get(store, user);
    // The old pin is appended unless it is already last: history A,B with pin B stays A,B, with
    // pin C it becomes A,B,C. A comma can separate them because standard base64 does not use it.
    if (history.empty() || history.back() != *old) history.push_back(*old);
    std::string joined;
    for (const std::string& h : history) joined += (joined.empty() ? "" : ",") + h;
    (void)kv::set(store, kv::sync_key("tofu~", user), joined);
  }
  (void)kv::set(store, kv::sync_key("tofu.", user), *pending);
  (void)kv::set(store, kv::sync_key("tofu!", user), std::nullopt);
  (void)kv::set(store, kv::sync_key("tofu?", user), std::nullopt);

  // Runs after the new pin is in place, so the keys are fetched with that pin stored. A failure is
  // ignored and the accepted change stands.
  auto fetch = team::fetch_user_keys(context_of(account), user);
  (void)co_await std::move(fetch);

  auto reset = store.with_repo([&](repo::Repo& repo) -> Result<void> {
    std::set<std::string> spaces;
    for (const store::MemberRow& m : repo::rows::member_rows_of_user(repo, user)) spaces.insert(m.space_id);
    // Shared documents are not filtered by user, so spaces where this user wrote nothing may be
    // pulled again too.
    for (const store::SharedDocRow& d : repo::rows::list_shared_docs(repo)) spaces.insert(d.space_id);
    for (store::SpaceSyncRow row : repo::rows::space_sync_rows(repo)) {
      if (!spaces.contains(row.id)) continue;
      PW_TRY(repo.kv_set("sync2.repull." + row.id, std::string("1")));
      // Back to the start: a space pulled up to 412 begins again at 0, so entries already passed
      // over under the old key are met again. Spaces without a sync row are left out.
      row.pulled_seq = 0;
      PW_TRY(repo::upsert_space(repo, row));
    }
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!reset) co_return fail(from_store(reset.error()));
  context_of(account).wake.notify();
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
