/*
 * Runs the opening steps of a pass. pass_start notes the local spaces and asks the server who the
 * user is; its PassStart feeds update_memberships, which registers the personal space if the
 * answer lacks it and has apply_memberships rewrite the space rows. move_documents then works
 * through the moves made on this device and returns the ids of documents whose move must wait. A
 * failed repository call that ends a step is reported as an internal error, while errors of the
 * server calls are passed on.
 */
#include "engine/sync/spaces/memberships.h"

#include <algorithm>
#include <map>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kept_changes.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/spaces/personal_space.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/spaces/team_steps.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

Step<PassStart> pass_start(SyncContext& ctx, PassRecord&) {
  ServerAccount& account = *ctx.account;
  PassStart start;
  auto before = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const store::SpaceSyncRow& row : repo::rows::space_sync_rows(repo)) start.spaces_before.insert(row.id);
    return {};
  });
  if (!before) co_return transport::fail(transport::internal_error(before.error()));
  const std::string token = account.token();
  auto call = transport::get_me(*account.transport(), token);
  auto me = co_await std::move(call);
  if (!me) co_return transport::fail(std::move(me).error());

  std::vector<crypto::DeviceCertDto> certs;
  // A device without a certificate, or whose d fails valid_server_id, is left out instead of
  // failing the step.
  for (const proto::DeviceInfoV2& d : me->devices)
    if (d.cert && valid_server_id(d.cert->d)) certs.push_back(*d.cert);
  (void)account_keys(ctx).certs().store_device_certs(me->user.id, certs);

  // Emptied at the start of each pass, so entries of an earlier pass do not count in this one.
  ctx.team.checked_shares.clear();
  // Read before sync_shared_docs works in the new answer, so the set holds only documents already
  // known here.
  auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const store::SharedDocRow& row : repo::rows::list_shared_docs(repo)) start.shared_docs.insert(row.doc_id);
    return {};
  });
  if (!read) co_return transport::fail(transport::internal_error(read.error()));
  auto shared = sync_shared_docs(ctx, *me);
  auto guests = co_await std::move(shared);
  if (!guests) co_return transport::fail(std::move(guests).error());
  // The answer is moved out only now because sync_shared_docs was given a reference to it.
  start.me = std::move(*me);
  start.guest_rows = std::move(*guests);
  co_return start;
}

Step<SpaceList> update_memberships(SyncContext& ctx, PassRecord& record, const PassStart& start) {
  ServerAccount& account = *ctx.account;
  const std::string personal = account.personal_space_id();
  // Points at the first answer, or at `again` once a second one was fetched. `again` is declared
  // outside the branch so that the pointer stays valid until apply_memberships has read it.
  const proto::MeResponse* me = &start.me;
  std::optional<proto::MeResponse> again;
  const bool listed = std::any_of(me->spaces.begin(), me->spaces.end(),
                                  [&](const proto::SpaceMembership& m) { return m.id == personal; });
  if (!listed) {
    auto ensure = ensure_personal_space(ctx);
    auto created = co_await std::move(ensure);
    if (!created) co_return transport::fail(std::move(created).error());
    // A space registered just now is not in the first answer, so the memberships are asked for
    // again. When nothing was registered, the pass goes on with the first answer.
    if (*created) {
      const std::string token = account.token();
      auto call = transport::get_me(*account.transport(), token);
      auto second = co_await std::move(call);
      if (!second) co_return transport::fail(std::move(second).error());
      again = std::move(*second);
      me = &*again;
    }
  }

  MembershipResult result;
  auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    auto r = apply_memberships(repo, *me, personal, start.guest_rows, start.spaces_before);
    // The lines of the spaces removed before a failure are still written.
    if (!r) return std::unexpected(std::move(r).error());
    result = std::move(*r);
    return {};
  });
  for (const std::string& line : result.log) sync_log(line);
  if (!applied) co_return transport::fail(transport::internal_error(applied.error()));
  // Events go out only after the repository work has succeeded and with_repo has returned, so a
  // failed step announces no removed space.
  for (const proto::SyncEvent& e : result.events) account.emit_event(e);
  record.kept_changes += result.kept_changes;
  co_return std::move(result.spaces);
}

Step<std::set<std::string>> move_documents(SyncContext& ctx, PassRecord&) {
  ServerAccount& account = *ctx.account;
  std::set<std::string> held_back;
  // The list is taken out first and each move then opens the repository anew, so with_repo is not
  // held open across the server calls below.
  auto moves = account.store().with_repo([&](repo::Repo& repo) { return repo::rows::moved_docs(repo); });
  if (!moves) co_return transport::fail(transport::internal_error(moves.error()));
  for (const store::MovedDoc& move : *moves) {
    std::optional<store::SyncDoc> row =
        account.store()
            .with_repo([&](repo::Repo& repo) { return repo::sync_doc(repo, move.doc_id); })
            .value_or(std::nullopt);
    // Only a move between two different spaces, of a document with a row and a nonzero key_ver,
    // concerns the server. One whose from_space and to_space are equal goes straight to
    // settle_move.
    if (row && move.from_space != move.to_space && row->key_ver != 0) {
      auto asking = move_waits_for_content(ctx, move, row->kind);
      auto waits = co_await std::move(asking);
      if (!waits) co_return transport::fail(std::move(waits).error());
      if (*waits) {
        held_back.insert(move.doc_id);
        continue;
      }
      auto call = move_doc_on_server(ctx, move, row->kind);
      auto moved = co_await std::move(call);
      // A move the server accepted skips the settle_move below, which serves moves with nothing to
      // send and dropped ones.
      if (moved) continue;
      const SyncError& e = moved.error();
      // The server no longer holds the document where this move would take
      // it from (another device moved it, or it was registered where it is
      // now): the move is not ours to send; the document lists tell where
      // the document lives.
      if (e.kind() == SyncError::Kind::server && e.code() == "doc_not_found") {
        sync_log("move of " + move.doc_id + " to " + move.to_space + " dropped: " + e.message());
      } else if (e.kind() == SyncError::Kind::server || e.kind() == SyncError::Kind::key_unavailable) {
        // Other server refusals and a missing key hold back just this document; the loop goes on
        // with the next move.
        sync_log("move of " + move.doc_id + " to " + move.to_space + " waits: " + e.message());
        held_back.insert(move.doc_id);
        continue;
      } else {
        // Any other kind of error ends the step, leaving the later moves of the list untried.
        co_return transport::fail(e);
      }
    }
    auto done =
        account.store().with_repo([&](repo::Repo& repo) { return repo.settle_move(move.doc_id, move.to_space, false); });
    if (!done) co_return transport::fail(transport::internal_error(done.error()));
  }
  co_return held_back;
}

}  // namespace plumwick::sync
