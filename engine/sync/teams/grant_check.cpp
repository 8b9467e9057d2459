/*
 * Decides which stored grants of a document count, by checking each against the space's roster and
 * the keys of those who signed it. grant_of runs the asynchronous verify_grant on every stored
 * grant, and that one fetches signers' keys before handing over to the synchronous overload.
 * doc_shares applies grant_of across a space and keeps the grants that one user stands behind.
 */
#include "engine/sync/teams/grant_check.h"

#include <set>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"
#include "engine/sync/teams/verify_roster.h"

namespace plumwick::sync::team {

boost::asio::awaitable<bool> verify_grant(SyncContext& ctx, std::string space, proto::DocShareDto grant,
                                          Roster roster) {
  AccountKeys& keys = account_keys(ctx);
  if (grant.proof) {
    std::vector<std::string> signers{grant.proof->by};
    if (grant.proof->invite) signers.push_back(grant.proof->invite->by);
    for (const std::string& user : signers) {
      // The own user and signers with a pinned key need no request. The result of a fetch is
      // ignored, since the check below decides with whatever keys are held by then.
      if (user == keys.user_id() || tofu::pin_get(keys.store(), user)) continue;
      auto fetch = fetch_user_keys(ctx, user);
      (void)co_await std::move(fetch);
    }
  }
  // The facts are gathered after the fetches, so that keys they brought in can count.
  co_return verify_grant(grant_facts(keys, space, grant.doc_id), space, grant, roster);
}

boost::asio::awaitable<std::vector<proto::DocShareDto>> grant_of(SyncContext& ctx, std::string space,
                                                                 std::string doc) {
  std::vector<proto::DocShareDto> out;
  const std::vector<proto::DocShareDto> list = kv::grants_get(account_keys(ctx).store(), doc);
  if (list.empty()) co_return out;
  auto load = load_roster(ctx, space);
  auto roster = co_await std::move(load);
  // Without a roster no grant can be checked, so none is returned, the same answer as for a
  // document without grants.
  if (!roster) co_return out;
  for (const proto::DocShareDto& g : list) {
    auto check = verify_grant(ctx, space, g, *roster);
    if (co_await std::move(check)) out.push_back(g);
  }
  co_return out;
}

boost::asio::awaitable<std::vector<proto::DocShareDto>> doc_shares(SyncContext& ctx, std::string space,
                                                                   std::string user) {
  // The ids are collected first because the checks below suspend, which must not happen inside the
  // repository callback. The set makes a document with several share rows be checked once.
  const std::set<std::string> docs =
      account_keys(ctx)
          .store()
          .with_repo([&](repo::Repo& repo) {
            std::set<std::string> ids;
            for (const store::DocShareRow& r : repo::rows::query_doc_shares(repo, store::ShareScope::space, space))
              ids.insert(r.doc_id);
            return ids;
          })
          .value_or(std::set<std::string>{});
  std::vector<proto::DocShareDto> out;
  for (const std::string& doc : docs) {
    auto call = grant_of(ctx, space, doc);
    std::vector<proto::DocShareDto> valid = co_await std::move(call);
    // A grant matches if `user` signed the proof or the invitation inside it, so one signed by A
    // on an invitation from B is returned for both.
    for (proto::DocShareDto& g : valid)
      if (g.proof && (g.proof->by == user || (g.proof->invite && g.proof->invite->by == user))) out.push_back(std::move(g));
  }
  co_return out;
}

}  // namespace plumwick::sync::team
