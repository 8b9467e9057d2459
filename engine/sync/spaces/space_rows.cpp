/*
 * Brings the local space rows in line with the server's answer and builds the space list for the
 * rest of the pass. Listed spaces are written first, gone ones removed next, and guest spaces
 * added last, before sorting. `local`, read once at the start, serves both the comparison and the
 * removal loop, and `known` collects ids that must survive.
 */
#include "engine/sync/spaces/memberships.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kept_changes.h"
#include "engine/store/spaces.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/teams/invite_revocations.h"

namespace plumwick::sync {

namespace {

// The kind is tested first, so a personal space ranks 0 whatever its role.
int rank(const store::SpaceSyncRow& row) {
  if (row.kind == "personal") return 0;
  return row.role == "guest" ? 2 : 1;
}

}  // namespace

Result<MembershipResult> apply_memberships(repo::Repo& repo, const proto::MeResponse& me,
                                           const std::string& personal_space, const std::vector<store::SpaceSyncRow>& guest_rows,
                                           const std::set<std::string>& removable) {
  MembershipResult out;
  std::map<std::string, store::SpaceSyncRow> local;
  for (store::SpaceSyncRow& row : repo::rows::space_sync_rows(repo)) local.emplace(row.id, std::move(row));

  std::set<std::string> known;
  for (const proto::SpaceMembership& m : me.spaces) {
    if (!valid_server_id(m.id)) {
      out.log.push_back("a membership with a bad space id is ignored");
      continue;
    }
    known.insert(m.id);
    auto found = local.find(m.id);
    // Starting from the stored row keeps its other fields; only kind, role and epoch come from the
    // answer.
    store::SpaceSyncRow row = found != local.end() ? found->second : store::SpaceSyncRow::make(m.id, m.kind, m.role, m.epoch);
    row.kind = m.kind;
    row.role = m.role;
    row.epoch = m.epoch;
    // An unchanged row causes no write and no tree notice; a role going from editor to reader
    // does, even at the same epoch.
    if (found == local.end() || !(found->second == row)) {
      PW_TRY(repo::upsert_space(repo, row));
      PW_TRY(repo::rows::convert_space(repo, row.id, row.kind, row.role, std::nullopt, std::nullopt));
      repo.notify_change(repo::RepoChange::tree());
    }
    // A listed space in another state keeps its row, being in `known`, but stays out of the list.
    if (m.state == "active") out.spaces.push_back(std::move(row));
  }
  for (const store::SpaceSyncRow& g : guest_rows) known.insert(g.id);

  for (const auto& [id, row] : local) {
    // The personal space is spared by its id, even when it could not be registered and the answer
    // lacks it.
    if (known.contains(id) || id == personal_space || !removable.contains(id)) continue;
    out.log.push_back("space " + id + " is gone: removing it locally");
    // The name and the unsent changes must be taken before remove_space drops the space.
    const std::string name = repo::rows::space_info(repo, id).name.value_or("");
    const std::int64_t kept = PW_TRY(repo::rows::keep_outbox_of_space(repo, id));
    if (kept > 0) {
      out.kept_changes += kept;
      out.log.push_back("space " + id + ": " + std::to_string(kept) + " unsent changes kept in " +
                        store::kept_changes_key(id));
    }
    PW_TRY(repo::remove_space(repo, id));
    PW_TRY(team::forget_revocations(repo, id));
    if (row.kind == "team" && row.role != "guest") {
      proto::SyncEvent event;
      event.kind = proto::SyncEvent::Kind::removed_from_space;
      event.space = id;
      event.name = name;
      out.events.push_back(std::move(event));
    }
  }

  for (const store::SpaceSyncRow& g : guest_rows) {
    // A guest space already in the list as an active membership is not added twice.
    if (std::any_of(out.spaces.begin(), out.spaces.end(), [&](const store::SpaceSyncRow& r) { return r.id == g.id; })) continue;
    auto row = repo::rows::space_by_id(repo, g.id);
    out.spaces.push_back(row ? *row : g);
  }
  // Stable, so spaces of equal rank keep their order: guest G, team T, team U, personal P becomes
  // P, T, U, G.
  std::stable_sort(out.spaces.begin(), out.spaces.end(),
                   [](const store::SpaceSyncRow& a, const store::SpaceSyncRow& b) { return rank(a) < rank(b); });
  return out;
}

}  // namespace plumwick::sync
