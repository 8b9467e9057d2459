#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/log_spaces.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {

boost::asio::awaitable<LiveApply> apply_live_change(SyncContext& ctx, std::optional<std::int64_t> prev,
                                                    const std::string& space, const proto::ChangeDto& change) {
  if (!change.seq || !prev || !valid_server_id(change.doc) || !valid_server_id(space)) co_return LiveApply::left_to_pass;
  ServerAccount& account = *ctx.account;
  auto lock_call = ctx.apply_lock.lock();
  auto guard = co_await std::move(lock_call);

  // What cannot be read now is the pass's to apply.
  // So is a change of a document whose applied sequence counts in another
  // log (its move here waits for the server).
  std::optional<repo::DocSyncRow> doc;
  std::optional<SpaceRow> row;
  bool counted = false;
  auto read = account.store().with_repo([&](repo::Repo& repo) {
    doc = repo::sync_doc(repo, change.doc);
    row = repo::rows::space_by_id(repo, space);
    counted = doc && LogSpaces(repo).counts(change.doc, doc->space_id, space);
  });
  if (!read || !doc || doc->space_id != space || doc->deleted || !counted) co_return LiveApply::left_to_pass;
  if (doc->applied_seq >= *change.seq) co_return LiveApply::applied;
  if (!row) co_return LiveApply::left_to_pass;
  if (std::max(doc->applied_seq, row->pulled_seq) < *prev) co_return LiveApply::out_of_order;

  AccountKeys& keys = account_keys(ctx);
  if (!keys.cache().doc_key(change.doc, change.kv) || !keys.certs().get(change.device))
    co_return LiveApply::left_to_pass;
  const ChangeChecks checks = keys.checks();
  auto opened = open_pulled_change(checks, change);
  if (!opened) {
    sync_log("live change " + change.doc + "/" + change.actor + ":" + std::to_string(change.ctr) +
             " does not verify (" + opened.error().display() + "): left to the pass");
    co_return LiveApply::left_to_pass;
  }
  const bool checked = row->kind == "team" && row->role != "guest";
  if (checked && ((opened->user != keys.user_id() && sealed_with_retired_key(checks, space, change)) ||
                  !keys.may_write(space, change.doc, doc->kind, opened->user, change.roster_seq)))
    co_return LiveApply::left_to_pass;

  // The space's cursor stays: a change applied live but lost before its
  // page is saved is pulled again by the pass. One whose author's earlier
  // counters the document lacks is not applied: those were passed by the
  // cursor unapplied (or never sent), and applying it would count them as
  // held; the pass reads them again and applies both in order.
  std::vector<std::int64_t> gaps;
  auto applied = account.store().with_repo([&](repo::Repo& repo) {
    return repo::advance_doc(repo, change.doc, std::vector<repo::PulledChange>{std::move(*opened)}, &gaps);
  });
  if (applied && !gaps.empty()) {
    sync_log("live change " + change.doc + "/" + change.actor + ":" + std::to_string(change.ctr) +
             " follows a change of its author not held here: left to the pass");
    co_return LiveApply::left_to_pass;
  }
  co_return applied ? LiveApply::applied : LiveApply::left_to_pass;
}

}  // namespace plumwick::sync
