// "setUsername" (claim or release the own user name) and "trustUsername"
// (the user a typed name is taken to mean from now on).
#include "engine/sync/teams/usernames.h"

#include "common/clock.h"

#include "crdt/units/text_units.h"
#include "engine/crypto/account.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/codec.h"
#include "engine/proto/usernames.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/teams/person_view.h"
#include "engine/sync/teams/remember_user.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

// Claims, releases, looks up and pins user names. Names are normalized before they are signed,
// sent or used in a key, so a pin written by one operation is found by another. Setting a name
// keeps the server's answer in the account's store and returns it as a view. A lookup checks the
// returned keys and the claim before it stores anything, then pins the user id first seen for that
// name and reports when a later answer differs. Trusting a name overwrites that pin.
OpResult set_username_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string typed = args.opt_text("name").value_or("");
  const std::string name(utf::trim_white_space(typed));
  auto& server = server_of(account);
  proto::UsernameResponse answer;
  // A missing name, one that is not a string and one of white space alone all end up empty here,
  // and all mean release.
  if (name.empty()) {
    auto call = transport::release_username(*server.transport(), server.token());
    auto released = co_await std::move(call);
    if (!released) co_return fail(std::move(released).error());
    answer = std::move(*released);
  } else {
    const std::string n = username::normalize(name);
    if (auto code = username::validate(n)) co_return fail(from_code(*code));
    // The claim is signed over the normalized name, the same form that lookup_user_op compares and
    // verifies.
    proto::UsernameClaimRequest body{crypto::sign_username_claim(server.user_keys(), n, wall_ms())};
    auto call = transport::set_username(*server.transport(), server.token(), body);
    auto claimed = co_await std::move(call);
    if (!claimed) co_return fail(std::move(claimed).error());
    answer = std::move(*claimed);
  }
  // The name is taken from the server's answer and not from what was typed; after a release
  // without a claim in the answer it is empty.
  proto::Mine mine{answer.claim ? std::optional(answer.claim->name) : std::nullopt, answer.next_change_at, true};
  (void)kv::set(store_of(account), "sync2.h2.me", proto::to_text(mine));
  raise_team_notice(account);
  json::Object view;
  // An absent value is written as null, so the view has the same three keys in each case.
  view.insert("username", mine.username ? json::Value(*mine.username) : json::Value());
  view.insert("nextChangeAt", mine.next_change_at ? json::Value(*mine.next_change_at) : json::Value());
  view.insert("supported", true);
  co_return json::Value(std::move(view));
}

// Replaces the pin without regard to an earlier one, which a lookup does not do. If the pin says A
// and the server answers B, lookups report A as previous_user_id until this operation stores B.
OpResult trust_username_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string n = username::normalize(args.text("name"));
  (void)kv::set(store_of(account), kv::sync_key("h2.pin@", n), args.text("user"));
  raise_team_notice(account);
  co_return json::Value();
}

OpResult lookup_user_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string n = username::normalize(args.text("name"));
  const std::optional<std::string> space = args.opt_text("space");
  // Only malformed names stop here. A reserved one still goes to the server, but the claim check
  // below receives a validator that rejects it.
  if (username::validate(n) == std::optional<std::string>("username_invalid"))
    co_return fail(from_code("username_invalid"));
  auto& server = server_of(account);
  auto call = transport::lookup_username(*server.transport(), server.token(), n);
  auto found = co_await std::move(call);
  if (!found) {
    const SyncError& e = found.error();
    // An unknown name is an ordinary answer, null, and not a failure; other errors are passed on.
    if (e.kind() == SyncError::Kind::server && e.code() == "not_found") co_return json::Value();
    co_return fail(std::move(found).error());
  }
  const std::string& id = found->user_id;
  const proto::UserKeysResponse& keys = found->keys;
  // The keys must prove themselves for this id first, because sign_pub is what the claim is
  // verified with next.
  if (!crypto::account::verify_user_keys(crypto::UserKeysDto{id, keys.sign_pub, keys.box_pub, keys.self_sig}))
    co_return fail(SyncError::server("tampered", "keys do not verify"));
  const auto valid = [](std::string_view name) { return !username::validate(name); };
  // The answer must carry a claim, for exactly the name asked for, signed by this user's key.
  // Without the comparison, a valid claim to another name would pass.
  if (!keys.username || keys.username->name != n ||
      !crypto::verify_username_claim(*keys.username, id, keys.sign_pub, valid))
    co_return fail(SyncError::server("tampered", "the username is not claimed by that account"));

  proto::PersonLookupView view;
  view.username = n;
  // The own account returns early, so looking oneself up writes no pin, contact or box key.
  if (id == own_user(account)) {
    view.person = kv::name_get(context_of(account), id);
    view.known = true;
    view.already_member = true;
    co_return proto::to_value(view);
  }
  account::AccountStore& store = store_of(account);
  if (directory::remember_user(context_of(account), id, keys))
    (void)kv::set(store, kv::sync_key("h2.box.", id), keys.box_pub);
  const std::string pin_key = kv::sync_key("h2.pin@", n);
  const std::optional<std::string> pinned = kv::get(store, pin_key);
  // The first answer becomes the pin. A different id later leaves the pin alone and is only
  // reported, so the change stays visible until trust_username_op accepts it.
  if (!pinned) (void)kv::set(store, pin_key, id);
  else if (*pinned != id) view.previous_user_id = *pinned;
  mark_contact(account, id);
  raise_team_notice(account);
  auto looked = store.with_repo([&](repo::Repo& repo) {
    // A person is known through any shared space or through a shared document they added.
    // already_member is narrower: it needs a space in the arguments and a member row in that very
    // space.
    const std::vector<store::MemberRow> rows = repo::rows::member_rows_of_user(repo, id);
    view.known = !rows.empty();
    for (const store::SharedDocRow& d : repo::rows::list_shared_docs(repo))
      if (d.added_by == id) view.known = true;
    if (space)
      for (const store::MemberRow& m : rows)
        if (m.space_id == *space) view.already_member = true;
  });
  if (!looked) co_return fail(from_store(looked.error()));
  view.person = kv::name_get(context_of(account), id);
  co_return proto::to_value(view);
}

}  // namespace plumwick::sync::team_ops
