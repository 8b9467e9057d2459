/*
 * Builds one request from the keys in the cache and writes the local grant lists only after the
 * server has taken it. The grantee's box key is fetched once and used for every envelope, so
 * without it the call ends before anything is signed. If no document has a key here, the call
 * succeeds without a request.
 */
#include "engine/sync/teams/share_docs.h"

#include <algorithm>

#include "common/clock.h"
#include "engine/crypto/doc_keys.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/teams/envelopes.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

Step<void> share_docs_with(SyncContext& ctx, std::string space, std::vector<std::string> docs, std::string grantee,
                           std::string role) {
  if (docs.empty()) co_return SyncResult<void>{};
  auto box_call = box_key_of(ctx, grantee);
  const std::optional<crypto::Bytes> box = co_await std::move(box_call);
  if (!box) co_return transport::fail(SyncError::server("not_found", "keys of " + grantee + " not available"));

  ServerAccount& account = *ctx.account;
  KeyCache& cache = account_keys(ctx).cache();
  proto::GrantsRequest body;
  for (const std::string& doc : docs) {
    const std::vector<crypto::DocKeys> versions = cache.all_doc_keys(doc);
    if (versions.empty()) continue;
    // The proof is signed over the version of the last entry in the list, while the envelopes
    // cover every version. Versions 1, 2 and 3 give envelopes under the texts "1", "2" and "3", so
    // the grantee can also open content under older keys.
    proto::GrantDto grant{doc, grantee, role, {}, sign_share_proof(ctx, doc, grantee, role, versions.back().kv())};
    for (const crypto::DocKeys& k : versions) {
      auto wrapped = crypto::wrap_doc_key_for(doc, k.kv(), k.dk().bytes(), grantee, *box);
      if (!wrapped) co_return account::from_crypto(wrapped.error());
      grant.envelopes.insert_or_assign(std::to_string(k.kv()), std::move(*wrapped));
    }
    body.grants.push_back(std::move(grant));
  }
  if (body.grants.empty()) co_return SyncResult<void>{};

  const std::string token = account.token();
  auto send = transport::post_grants(*account.transport(), token, space, body);
  auto sent = co_await std::move(send);
  if (!sent) co_return transport::fail(std::move(sent).error());

  const std::int64_t now = wall_ms();
  const std::string me = account.user_id();
  for (const proto::GrantDto& g : body.grants) {
    std::vector<proto::DocShareDto> list = kv::grants_get(account.store(), g.doc_id);
    auto found = std::find_if(list.begin(), list.end(), [&](const proto::DocShareDto& s) { return s.user_id == grantee; });
    // The record is built before the old entry is erased, because erasing invalidates the iterator
    // found. Role and proof are the new ones; only added_by and added_at survive from an earlier
    // entry. Erasing before the push keeps one entry per person in the list.
    proto::DocShareDto record{g.doc_id, grantee, role, found != list.end() ? found->added_by : me,
                              found != list.end() ? found->added_at : now, g.proof};
    std::erase_if(list, [&](const proto::DocShareDto& s) { return s.user_id == grantee; });
    list.push_back(std::move(record));
    store_doc_shares(account.store(), g.doc_id, list);
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
