/*
 * Replaces a document's key and brings the server, the workspace and the key cache to the same
 * version. rotate_doc_key_if_stale compares epochs and asks rotate_doc_key for the next version,
 * which is sealed, posted and recorded here once the server has accepted it. After a refusal
 * refresh_from_server takes over the server's state; if the wanted version is still missing, the
 * shares picked by shares_to_prune are deleted and the same key is posted again. resign_grants
 * stands apart and leaves sealing and sending to share_docs_with.
 */
#include "engine/sync/teams/rotation.h"

#include <algorithm>
#include <set>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sign.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/docs.h"
#include "engine/store/key_store.h"
#include "engine/store/shares.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/key_epochs.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/share_docs.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/envelopes.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

// With shares of a, b, c and d, where a counts, b is excluded and c's signer has no known key,
// only d is returned. The order of the input is kept.
std::vector<std::string> shares_to_prune(const std::vector<proto::DocShareDto>& shares,
                                         const std::set<std::string>& counting, const std::optional<std::string>& excluded,
                                         const std::function<bool(std::string_view user)>& key_known) {
  auto signers_known = [&](const proto::DocShareDto& g) {
    // A share without a proof has no signer to be unsure about, so it may go. One with a proof may
    // go only when the signer's key is known and, if the proof has an invite part, the key of that
    // part's signer as well.
    if (!g.proof) return true;
    return key_known(g.proof->by) && (!g.proof->invite || key_known(g.proof->invite->by));
  };
  std::vector<std::string> out;
  for (const proto::DocShareDto& g : shares)
    if (!counting.contains(g.user_id) && (!excluded || g.user_id != *excluded) && signers_known(g))
      out.push_back(g.user_id);
  return out;
}

namespace {


// Caches the document key of version `v`, sealed under the space key of
// `epoch`, and keeps it and its epoch in the workspace.
Result<void> install_key(AccountKeys& keys, const std::string& space, const std::string& doc, std::int64_t v,
                         std::int64_t epoch, const crypto::SecretBytes& dk) {
  // Deriving comes first, so a key that cannot be derived fails before anything is written.
  auto derived = crypto::derive_doc_keys(doc, v, dk.bytes());
  if (!derived) return std::unexpected(Error(derived.error()));
  PW_TRY(keys.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table = repo::rows::key_table(repo);
    PW_TRY(crypto::key_store_put(table, {{"doc", doc, v, crypto::SecretBytes(dk.bytes())}}));
    keys.cache().note_doc_epoch(space, doc, v, epoch);
    return save_key_epochs(repo, keys.cache(), doc);
  }));
  // The cache takes the key itself last. A failed store has already returned above, so this call
  // does not make a key usable that would be gone after a restart.
  keys.cache().put_doc(std::move(*derived));
  return {};
}

Result<void> raise_key_ver(AccountKeys& keys, const std::string& doc, std::int64_t v) {
  return keys.store().with_repo([&](repo::Repo& repo) { return repo::rows::raise_key_ver(repo, doc, v); });
}

// The server's copy of the document: its keys opened, its shares stored
// and its newest key version recorded.
Step<void> refresh_from_server(SyncContext& ctx, const std::string& space, const std::string& doc) {
  ServerAccount& account = *ctx.account;
  AccountKeys& keys = account_keys(ctx);
  const std::string token = account.token();
  auto call = transport::list_docs(*account.transport(), token, space, 0);
  auto listed = co_await std::move(call);
  if (!listed) co_return transport::fail(std::move(listed).error());
  auto it = std::find_if(listed->docs.begin(), listed->docs.end(), [&](const proto::DocInfo& d) { return d.id == doc; });
  // A document missing from the list is no failure. Nothing changes here, and the caller sees from
  // the key cache that the version did not arrive.
  if (it == listed->docs.end()) co_return SyncResult<void>{};
  const proto::DocInfo& info = *it;
  auto opened = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table = repo::rows::key_table(repo);
    // The versions opened before a record that does not open are stored and
    // cached: their epochs are kept with them, or their retirement would be
    // unknown after a restart.
    const Result<void> installed = install_doc_keys(keys.cache(), table, space, doc, info.wrapped_keys, true);
    PW_TRY(save_key_epochs(repo, keys.cache(), doc));
    return installed;
  });
  if (!opened) co_return transport::fail(SyncError::key_unavailable(opened.error().message));
  // The stored grant list is replaced only for an entry without a share_role. A missing list then
  // counts as an empty one and clears what was stored.
  if (!info.share_role) store_doc_shares(account.store(), doc, info.shares.value_or(std::vector<proto::DocShareDto>{}));
  if (!info.wrapped_keys.empty()) {
    // The records are not assumed to be in version order, so all are compared, and on a tie the
    // later one wins: versions 3, 5, 5 choose the last record, whose epoch goes to dke_advance.
    const proto::KeyRecord* newest = &info.wrapped_keys.front();
    for (const proto::KeyRecord& r : info.wrapped_keys)
      if (r.v >= newest->v) newest = &r;
    kv::dke_advance(account.store(), doc, newest->v, newest->epoch);
    if (auto raised = raise_key_ver(keys, doc, newest->v); !raised) co_return transport::fail(transport::internal_error(raised.error()));
  }
  co_return SyncResult<void>{};
}

}  // namespace

Step<bool> rotate_doc_key(SyncContext& ctx, std::string space, std::string doc, std::int64_t v,
                          std::optional<std::string> excluded) {
  ServerAccount& account = *ctx.account;
  AccountKeys& keys = account_keys(ctx);
  const std::optional<std::int64_t> epoch = keys.cache().latest_epoch(space);
  const std::optional<crypto::SpaceKeys> space_keys = epoch ? keys.cache().space_key(space, *epoch) : std::nullopt;
  // Without the space key of the latest epoch there is nothing to seal under, which is reported as
  // false and not as an error.
  if (!space_keys) co_return false;
  // Drawn once outside the loop, so that a second post offers the same key for version v.
  const crypto::SecretBytes dk(crypto::random_secret<32>().bytes());
  for (int attempts = 0;;) {
    // Envelopes and proofs are prepared anew in each round, because the grantees can change
    // between the two posts when shares are removed.
    auto prepare = grantee_envelopes(ctx, space, doc, crypto::SecretBytes(dk.bytes()), v, excluded, true);
    GranteeEnvelopes prepared = co_await std::move(prepare);
    proto::KeyRecord record = crypto::seal_doc_key(*space_keys, doc, v, dk.bytes());
    record.shares = prepared.envelopes;
    record.grants = prepared.proofs;
    const std::string token = account.token();
    auto send = transport::post_doc_key(*account.transport(), token, space, doc, record);
    auto sent = co_await std::move(send);
    if (sent) {
      // The updated proofs are merged only now that the server holds the record they were sent
      // with. A local failure from here on is returned as an error although the server already has
      // version v.
      merge_share_proofs(account.store(), doc, prepared.updated);
      if (auto installed = install_key(keys, space, doc, v, *epoch, dk); !installed)
        co_return transport::fail(SyncError::key_unavailable(installed.error().message));
      kv::dke_advance(account.store(), doc, v, *epoch);
      if (auto raised = raise_key_ver(keys, doc, v); !raised) co_return transport::fail(transport::internal_error(raised.error()));
      co_return true;
    }
    const SyncError& refused = sent.error();
    // Only these two refusals lead to recovery. A failed connection or another code ends the
    // rotation with that error, before any share is touched.
    if (refused.kind() != SyncError::Kind::server ||
        (refused.code() != "bad_request" && refused.code() != "key_epoch_stale"))
      co_return transport::fail(sent.error());

    auto refresh = refresh_from_server(ctx, space, doc);
    auto refreshed = co_await std::move(refresh);
    if (!refreshed) co_return transport::fail(std::move(refreshed).error());
    // The server may already hold version v or a later one, for instance from another device. The
    // refresh has then brought it, and the key drawn here is dropped. No version at all counts as
    // -1.
    if (keys.cache().latest_doc_version(doc).value_or(-1) >= v) co_return true;
    // Counted after the refresh, so that even a second refusal can still end well when version v
    // has turned up. Otherwise the first refusal makes attempts 1 and goes on to the removal, and
    // the second makes it 2 and gives false.
    if (++attempts >= 2 || !kv::get(account.store(), kv::sync_key("sharesigned", ""))) co_return false;

    // Shares without a grant that counts are removed, then the same key is
    // sent once more.
    auto valid_call = grant_of(ctx, space, doc);
    const std::vector<proto::DocShareDto> valid = co_await std::move(valid_call);
    std::set<std::string> keep;
    for (const proto::DocShareDto& g : valid) keep.insert(g.user_id);
    const std::vector<std::string> remove =
        shares_to_prune(kv::grants_get(account.store(), doc), keep, excluded, [&](std::string_view user) {
          // The own user needs no pin to be known; anybody else counts as known only with one.
          return user == keys.user_id() || tofu::pin_get(account.store(), user).has_value();
        });
    // With no share to remove, a second post would meet the same grants, so the rotation gives up
    // here.
    if (remove.empty()) co_return false;
    for (const std::string& user : remove) {
      sync_log("doc " + doc + ": removing the share of " + user + " (no valid signed grant)");
      const std::string delete_token = account.token();
      auto del = transport::delete_share(*account.transport(), delete_token, space, doc, user);
      auto deleted = co_await std::move(del);
      // An answer of not_found means the share is already gone, which is the state wanted, so the
      // loop goes on.
      if (!deleted && !(deleted.error().kind() == SyncError::Kind::server && deleted.error().code() == "not_found"))
        co_return transport::fail(std::move(deleted).error());
    }
    // The list is read again after the deletions, since it can have changed while the requests
    // were awaited.
    std::vector<proto::DocShareDto> rest = kv::grants_get(account.store(), doc);
    std::erase_if(rest, [&](const proto::DocShareDto& g) {
      return std::find(remove.begin(), remove.end(), g.user_id) != remove.end();
    });
    store_doc_shares(account.store(), doc, rest);
  }
}

Step<bool> rotate_doc_key_if_stale(SyncContext& ctx, SpaceRow space, std::string doc) {
  // True here means that nothing has to be done, as it does below when no space key or no document
  // key is held.
  if (space.kind != "team" || space.role == "guest") co_return true;
  AccountKeys& keys = account_keys(ctx);
  const std::optional<std::int64_t> epoch = keys.cache().latest_epoch(space.id);
  if (!epoch) co_return true;
  const std::optional<std::int64_t> current = keys.cache().latest_doc_version(doc);
  if (!current) co_return true;
  // Take a document at version 3, last distributed under epoch 4. While the space is at epoch 4
  // nothing is sent; once it is at epoch 5, version 4 is requested with nobody excluded.
  if (kv::dke_epoch(ctx.account->store(), doc) >= *epoch) co_return true;
  auto call = rotate_doc_key(ctx, space.id, doc, *current + 1, std::nullopt);
  auto rotated = co_await std::move(call);
  if (rotated && *rotated)
    sync_log("doc " + doc + " rotated to v" + std::to_string(*current + 1) + " (epoch " + std::to_string(*epoch) + ")");
  co_return rotated;
}

boost::asio::awaitable<void> resign_grants(SyncContext& ctx, std::string space, std::vector<proto::DocShareDto> grants) {
  // share_docs_with takes one person and one role per call, hence the pair as key. Grants to u at
  // role r1 for documents A, B and A again, and at role r2 for C, become two requests: one for A
  // and B, one for C.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const proto::DocShareDto& g : grants) {
    std::vector<std::string>& docs = groups[{g.user_id, g.role}];
    if (std::find(docs.begin(), docs.end(), g.doc_id) == docs.end()) docs.push_back(g.doc_id);
  }
  for (auto& [who, docs] : groups) {
    auto share = share_docs_with(ctx, space, std::move(docs), who.first, who.second);
    auto shared = co_await std::move(share);
    if (!shared) sync_log("could not re-sign the grants of " + who.first + ": " + shared.error().message());
  }
}

}  // namespace plumwick::sync::team
