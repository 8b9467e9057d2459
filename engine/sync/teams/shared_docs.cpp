/*
 * Brings the local record of shared pages in line with what the server reports, in two separate
 * ways. apply_shared_with_me compares the reported shares with the stored ones and makes,
 * converts, purges or removes guest data from the difference. announce_new_shares reads the stored
 * shares back, so it has to run after that, with a snapshot of ids taken before it. apply_doc_list
 * serves the spaces the account is a member of and wraps keep_doc_list_shares in a hold of the
 * repository. Events are emitted outside the hold.
 */
#include "engine/sync/teams/shared_docs.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "engine/proto/status.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/kv_batch.h"

namespace plumwick::sync::team {

namespace {

SyncError store_failure(const Error& e) { return SyncError::internal(e.message); }

proto::SyncEvent unshared_event(const std::string& space, const std::string& doc) {
  proto::SyncEvent e;
  e.kind = proto::SyncEvent::Kind::page_unshared;
  e.space = space;
  e.doc = doc;
  return e;
}

// Turns rows into a set of texts so that two lists compare equal whatever their order. A field
// left out of the text would change without the team notice being raised.
std::set<std::string> shared_row_texts(const std::vector<store::SharedDocRow>& rows) {
  std::set<std::string> out;
  for (const store::SharedDocRow& r : rows)
    out.insert(proto::to_text(proto::SharedDoc{r.doc_id, r.space_id, r.role, r.added_by, r.added_at}));
  return out;
}

}  // namespace

SyncResult<std::vector<SpaceRow>> apply_shared_with_me(TeamContext& ctx, const proto::MeResponse& me) {
  ServerAccount& account = *ctx.account;
  // Shares in a space the account is a member of are left out, since its membership already covers
  // them. Entries with an invalid document or space id are dropped as well, before they reach the
  // store.
  std::set<std::string> member_of;
  for (const proto::SpaceMembership& m : me.spaces) member_of.insert(m.id);
  std::vector<store::SharedDocRow> shared;
  for (const proto::SharedDoc& d : me.shared)
    if (!member_of.contains(d.space_id) && valid_server_id(d.doc_id) && valid_server_id(d.space_id))
      shared.push_back({d.doc_id, d.space_id, d.role, d.added_by, d.added_at});

  std::vector<SpaceRow> rows;
  std::vector<proto::SyncEvent> events;
  // The order inside this hold matters: the old list is read before it is replaced, pages are
  // purged while their space row can still be looked up, and guest spaces left empty go last.
  auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    const std::vector<store::SharedDocRow> old = repo::rows::list_shared_docs(repo);
    PW_TRY(repo::rows::replace_shared_docs(repo, shared));

    std::set<std::string> holding;
    for (const store::SharedDocRow& d : shared) holding.insert(d.space_id);
    for (const std::string& id : holding) {
      std::optional<SpaceRow> row = repo::rows::space_by_id(repo, id);
      // A space held only through shares is a guest's, also when this device
      // still has it as a member's (the membership ended).
      if (!row || row->role != "guest") {
        // An existing row is copied and only its role changed, so its other fields are passed on
        // to the store. The row is read back afterwards, so that the caller gets what was stored.
        SpaceRow guest = row ? *row : SpaceRow::make(id, "team", "guest", 0);
        guest.role = "guest";
        PW_TRY(repo::upsert_space(repo, guest));
        PW_TRY(repo::rows::convert_space(repo, id, "team", "guest", std::nullopt, std::nullopt));
        row = repo::rows::space_by_id(repo, id);
        if (!row) return std::unexpected(Error("space " + id + " was not created"));
        repo.notify_change(repo::RepoChange::tree());
      }
      rows.push_back(std::move(*row));
    }

    std::set<std::string> now_shared;
    for (const store::SharedDocRow& d : shared) now_shared.insert(d.doc_id);
    std::set<std::string> before;
    for (const store::SharedDocRow& d : old) {
      before.insert(d.doc_id);
      if (now_shared.contains(d.doc_id)) continue;
      // The local copy is purged only if it still sits in the space it was shared from and that
      // space is a guest's. A page that has moved elsewhere, or whose space now has another role,
      // keeps its local copy.
      const auto local = repo::sync_doc(repo, d.doc_id);
      const auto space = repo::rows::space_by_id(repo, d.space_id);
      if (local && local->space_id == d.space_id && space && space->role == "guest")
        PW_TRY(repo.purge_doc(d.doc_id, false));
      events.push_back(unshared_event(d.space_id, d.doc_id));
    }

    // A space the account has just joined may still have a guest row here, so membership is
    // checked as well before a row is removed.
    for (const SpaceRow& row : repo::rows::space_sync_rows(repo))
      if (row.role == "guest" && !holding.contains(row.id) && !member_of.contains(row.id))
        PW_TRY(repo::remove_space(repo, row.id));

    if (before != now_shared || shared_row_texts(old) != shared_row_texts(shared))
      repo.notify_change(repo::RepoChange::team());
    return {};
  });
  // Emitted before the result is checked: pages purged before a failure stay purged, and the
  // interface still has to hear of them.
  for (const proto::SyncEvent& e : events) account.emit_event(e);
  if (!applied) return transport::fail(store_failure(applied.error()));
  return rows;
}

void announce_new_shares(TeamContext& ctx, const std::set<std::string>& before) {
  ServerAccount& account = *ctx.account;
  std::vector<store::SharedDocRow> rows =
      account.store()
          .with_repo([&](repo::Repo& repo) { return repo::rows::list_shared_docs(repo); })
          .value_or(std::vector<store::SharedDocRow>{});
  for (const store::SharedDocRow& r : rows) {
    // A failed read above gives an empty list, so nothing is announced then.
    if (before.contains(r.doc_id)) continue;
    const std::optional<std::string> title =
        account.store()
            .with_repo([&](repo::Repo& repo) -> Result<std::optional<std::string>> {
              PW_TRY(repo.ensure_page_index());
              auto page = repo.page_index().summary(r.doc_id);
              if (!page) return std::nullopt;
              return std::optional<std::string>(page->title);
            })
            .value_or(std::nullopt);
    // A page that is not in the index yet, or whose look-up fails, is passed over without an
    // event. A page that is there with an empty title is still announced.
    if (!title) continue;
    proto::SyncEvent e;
    e.kind = proto::SyncEvent::Kind::page_shared_with_me;
    e.space = r.space_id;
    e.doc = r.doc_id;
    e.title = *title;
    e.by = r.added_by.value_or("");
    account.emit_event(e);
  }
}

void keep_doc_list_shares(repo::Repo& repo, const SpaceRow& space, const std::vector<proto::DocInfo>& list) {
  if (space.role == "guest") return;
  // In one savepoint (in a first pull's list, a part of the list's own
  // transaction); a document whose share rows fail is logged and compared
  // again by the next list. What the documents hold is read for the whole
  // list at once, and the key-value entries are written together at its
  // end: should that fail, the step keeps nothing and says so.
  std::vector<std::string> ids;
  for (const proto::DocInfo& d : list)
    if (!d.deleted && valid_server_id(d.id)) ids.push_back(d.id);
  auto stored = repo::rows::in_savepoint(repo, [&]() -> Result<void> {
    // Both key families are read for all ids before writes are held back. The loop then works on
    // the batch, and write_held stores its entries in one go.
    KvBatch kv(repo);
    kv.read(kGrantsFamily, ids);
    kv.read(kv::kDkeFamily, ids);
    kv.hold_writes();
    auto rows = repo::rows::doc_shares_of(repo, ids);
    // A document met again in the list reads its rows as they are now.
    std::set<std::string, std::less<>> met;
    for (const proto::DocInfo& d : list) {
      if (d.deleted || !valid_server_id(d.id)) continue;
      std::vector<store::DocShareRow> current;
      // The rows read in bulk serve only the first time an id is met, since they are moved out
      // here and its shares may be rewritten below. A repeated id, or a failed bulk read, takes
      // the single query instead.
      if (rows && met.insert(d.id).second) {
        if (auto held = rows->find(d.id); held != rows->end()) current = std::move(held->second);
      } else {
        current = repo::rows::query_doc_shares(repo, store::ShareScope::document, d.id);
      }
      log::warn_if_failed(kSyncTarget, "page shares not kept",
                          store_doc_shares_in(kv, d.id, d.shares.value_or(std::vector<proto::DocShareDto>{}), current));
      if (d.wrapped_keys.empty()) continue;
      // All records are compared, and on a tie the later one wins: versions 2, 4, 3 choose 4 and
      // its epoch.
      const proto::KeyRecord* newest = &d.wrapped_keys.front();
      for (const proto::KeyRecord& r : d.wrapped_keys)
        if (r.v >= newest->v) newest = &r;
      log::warn_if_failed(kSyncTarget, "document key version not kept",
                          kv::dke_advance_in(kv, d.id, newest->v, newest->epoch));
    }
    return kv.write_held();
  });
  log::warn_if_failed(kSyncTarget, "page shares not kept", stored);
}

// Failures are only logged and the result is always success, so a caller cannot tell from it
// whether the shares were kept.
SyncResult<void> apply_doc_list(TeamContext& ctx, const SpaceRow& space, const std::vector<proto::DocInfo>& list) {
  auto stored = ctx.account->store().with_repo([&](repo::Repo& repo) { keep_doc_list_shares(repo, space, list); });
  log::warn_if_failed(kSyncTarget, "page shares not kept", stored);
  return {};
}

}  // namespace plumwick::sync::team
