/*
 * Carries out one pending move on the server and then settles it locally. push_doc_move copies a
 * page's attachments, gathers the keys, has envelopes made for each key version, and sends
 * everything in a single request built by move_key_records. Local state changes only once the
 * server is known to hold the document in the target space. Every earlier failure returns before
 * that point, so the move stays pending and can be tried again from the start.
 */
#include "engine/sync/teams/doc_move.h"

#include <algorithm>

#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/moved_attachments.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

// Envelopes are matched to versions by index, so both lists must be in the same order. The
// envelope list may be shorter; versions past its end are sealed for the space alone.
std::vector<proto::KeyRecord> move_key_records(const crypto::SpaceKeys& target, const std::string& doc,
                                               const std::vector<crypto::DocKeys>& versions,
                                               const std::vector<GranteeEnvelopes>& envelopes) {
  std::vector<proto::KeyRecord> out;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    proto::KeyRecord record = crypto::seal_doc_key(target, doc, versions[i].kv(), versions[i].dk().bytes());
    if (i < envelopes.size()) {
      record.shares = envelopes[i].envelopes;
      record.grants = envelopes[i].proofs;
    }
    out.push_back(std::move(record));
  }
  return out;
}

Step<void> push_doc_move(SyncContext& ctx, PendingMove move, std::string kind) {
  ServerAccount& account = *ctx.account;
  // This runs while the server still holds the page in the source space, so a failed copy leaves
  // the page unmoved there.
  if (kind == "page") {
    auto carry = carry_page_attachments(ctx, move);
    auto carried = co_await std::move(carry);
    if (!carried) co_return transport::fail(std::move(carried).error());
  }
  KeyCache& cache = account_keys(ctx).cache();
  const std::optional<crypto::SpaceKeys> target = cache.newest_space(move.to_space);
  if (!target) co_return transport::fail(SyncError::key_unavailable("no key for space " + move.to_space));
  const std::vector<crypto::DocKeys> versions = cache.all_doc_keys(move.doc_id);
  if (versions.empty()) co_return transport::fail(SyncError::key_unavailable("no key for doc " + move.doc_id));

  std::vector<GranteeEnvelopes> envelopes;
  for (const crypto::DocKeys& k : versions) {
    // Comparing addresses works because `k` refers into `versions`; a copy in the loop would never
    // match. With versions 1, 2 and 3, all three get envelopes but only 3 gets fresh proofs. The
    // last element is taken as the newest, so the order given by the cache matters.
    const bool newest = &k == &versions.back();
    auto make = grantee_envelopes(ctx, move.from_space, move.doc_id, crypto::SecretBytes(k.dk().bytes()), k.kv(),
                                  std::nullopt, newest);
    envelopes.push_back(co_await std::move(make));
  }
  const proto::DocMoveRequest body =
      proto::DocMoveRequest::of(move.to_space, move_key_records(*target, move.doc_id, versions, envelopes));

  const std::string token = account.token();
  auto send = transport::move_doc(*account.transport(), token, move.from_space, move.doc_id, body);
  auto sent = co_await std::move(send);
  if (!sent) {
    // Only "doc_not_found" can mean that an earlier request succeeded. If the target's list does
    // not show the document undeleted, the first error is returned, not a new one.
    const SyncError& e = sent.error();
    if (e.kind() != SyncError::Kind::server || e.code() != "doc_not_found") co_return transport::fail(e);
    // Moved already (an answer lost on the way): the target space has it.
    auto list = transport::list_docs(*account.transport(), token, move.to_space, 0);
    auto listed = co_await std::move(list);
    if (!listed) co_return transport::fail(std::move(listed).error());
    if (std::none_of(listed->docs.begin(), listed->docs.end(),
                     [&](const proto::DocInfo& d) { return d.id == move.doc_id && !d.deleted; }))
      co_return transport::fail(e);
  }

  kv::dke_advance(account.store(), move.doc_id, versions.back().kv(), target->epoch());
  // Only the last entry was made with re-signing, so it alone has updated grants. back() is valid
  // because an empty version list returned earlier.
  merge_share_proofs(account.store(), move.doc_id, envelopes.back().updated);
  auto cleared = account.store().with_repo(
      [&](repo::Repo& repo) { return repo.settle_move(move.doc_id, move.to_space, true); });
  // The server has already moved the document here. If the move is still pending locally, the list
  // check above lets a later try finish it.
  if (!cleared) co_return transport::fail(SyncError::internal(cleared.error().message));
  if (kind == "page") note_moved_page(ctx, move);
  sync_log("doc " + move.doc_id + " moved " + move.from_space + " \u2192 " + move.to_space);
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
