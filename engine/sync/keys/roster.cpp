/*
 * Replays a signed chain of membership entries into one Roster value, or stops with the text of
 * the first rule broken. fold_roster has the chain checked, seeds the state from the genesis and
 * hands each later entry to apply, which checks the epoch and picks the handler for the entry
 * type. The handlers share the Roster being built and judge an entry by the state its predecessors
 * left, so the order of entries matters. A returned Reason means refusal, nullopt that the entry
 * was applied. A refusal may leave the Roster partly changed, but that state never reaches the
 * caller, because fold_roster drops it.
 */
#include "engine/sync/keys/roster.h"

#include <algorithm>

#include "engine/crypto/invites.h"
#include "engine/crypto/team_signatures.h"
#include "engine/sync/keys/roles.h"

namespace plumwick::sync::team {

std::optional<std::string> Roster::role_of(std::string_view user) const {
  auto it = members.find(user);
  if (it == members.end()) return std::nullopt;
  return it->second.role;
}

namespace {

using Entry = crypto::RosterEntryDto;
using Reason = std::optional<std::string>;

// The pointer leads into the map and dies when that member is erased; null stands for a non
// member.
const RosterMember* find(const Roster& r, std::string_view user) {
  auto it = r.members.find(user);
  return it == r.members.end() ? nullptr : &it->second;
}

// The checks of a person adding themselves with an invitation.
Reason self_add(Roster& r, const Entry& e, const std::string& role, const RosterKeys& keys, const RosterClock& clock) {
  if (!e.invite) return "self add without invitation";
  if (!e.invite_sig) return "invitation without inviteSig";
  const crypto::InviteRecordDto& inv = *e.invite;
  if (inv.space != r.space || inv.doc) return "invitation of another space or of a page";
  if (inv.mode) return "invitation only to request to join";
  if (inv.role != role) return "role differs from the invitation";
  // The inviter is judged by its role at this point of the replay, not at the time it signed: an
  // admin demoted to editor since then can no longer let a reader in.
  const RosterMember* inviter = find(r, inv.by);
  if (!inviter) return "inviter " + inv.by + " is not a member";
  if (!role::can_grant(inviter->role, role)) return "inviter cannot grant " + role;
  const std::vector<std::string> inviter_keys = keys(inv.by);
  if (inviter_keys.empty()) return "unknown inviter " + inv.by;
  // One matching key is enough, since a user may have several trusted keys.
  if (std::none_of(inviter_keys.begin(), inviter_keys.end(),
                   [&](const std::string& k) { return crypto::verify_invite_record(inv, k); }))
    return "bad invitation signature";
  const std::vector<std::string> target_keys = keys(e.target);
  if (target_keys.empty()) return "unknown member " + e.target;
  if (std::none_of(target_keys.begin(), target_keys.end(),
                   [&](const std::string& k) { return crypto::verify_invite_accept(inv, e.target, k, *e.invite_sig); }))
    return "bad inviteSig";
  auto used = r.invite_uses.find(inv.invite_id);
  // Counts this use too: with max_uses 1 the first join gives 1 and passes, the second gives 2 and
  // is refused.
  const std::int64_t uses = used == r.invite_uses.end() ? 1 : used->second + 1;
  if (uses > inv.max_uses) return "invitation used more than " + std::to_string(inv.max_uses) + " times";
  // With the default clock no entry lies past after_n, so its own time counts. With after_n 1 and
  // seen_at 1'600'001, an entry 2 claiming 900'000 is judged at 1'600'001; an invitation expiring
  // at 1'000'000 lasts through 1'600'000, so the join is refused.
  const std::int64_t judged_at = e.n > clock.after_n ? std::max(e.t, clock.seen_at) : e.t;
  if (judged_at > inv.expires + kInviteGraceMs) return "invitation expired";
  // The count is kept per invitation id, so different people joining with one invitation share its
  // limit.
  r.invite_uses[inv.invite_id] = uses;
  return std::nullopt;
}

Reason add(Roster& r, const Entry& e, const RosterKeys& keys, const RosterClock& clock) {
  if (find(r, e.target)) return e.target + " is already a member";
  if (!e.role) return "add without role";
  const std::string& role = *e.role;
  if (!role::is_grantable(role)) return "cannot add with role " + role;
  RosterMember m;
  m.user = e.target;
  if (e.by == e.target) {
    // self_add has checked that e.invite is present, which the two reads below rely on.
    if (Reason why = self_add(r, e, role, keys, clock)) return why;
    m.added_by = e.invite->by;
    m.invite_id = e.invite->invite_id;
  } else {
    const RosterMember* author = find(r, e.by);
    if (!author || !role::may_append("add", author->role, false) || !role::can_grant(author->role, role))
      return e.by + " cannot add members with role " + role;
    m.added_by = e.by;
  }
  m.role = role;
  m.profile = e.profile;
  m.joined_at = e.t;
  // A joiner seals its profile under the key its invitation gave it.
  m.epoch = e.epoch;
  m.sealed_epoch = e.by == e.target ? e.epoch : r.epoch;
  m.added_n = e.n;
  r.members[e.target] = std::move(m);
  // Keeps members and removed disjoint: a person who comes back is no longer listed as removed,
  // while role_history still shows the gap.
  r.removed.erase(e.target);
  r.role_history[e.target].push_back(RoleItem{e.n, role});
  return std::nullopt;
}

Reason change_role(Roster& r, const Entry& e) {
  if (!e.role) return "role change without role";
  const RosterMember* author = find(r, e.by);
  auto target = r.members.find(e.target);
  if (!author || target == r.members.end()) return "role change by or for a non member";
  // The owner's role cannot be changed by anybody, the owner included.
  if (!role::at_least(author->role, "admin") || target->second.role == "owner" ||
      !role::can_grant(author->role, *e.role))
    return e.by + " cannot change the role of " + e.target + " to " + *e.role;
  target->second.role = *e.role;
  r.role_history[e.target].push_back(RoleItem{e.n, *e.role});
  return std::nullopt;
}

Reason remove(Roster& r, const Entry& e) {
  const RosterMember* author = find(r, e.by);
  const RosterMember* target = find(r, e.target);
  if (!author || !target) return "remove by or for a non member";
  const bool self = e.by == e.target;
  if (!role::may_append("remove", author->role, self) || (!self && !role::can_manage(author->role, target->role)))
    return e.by + " cannot remove " + e.target;
  // target points into this map, so it must not be read after the erase.
  r.members.erase(e.target);
  r.removed[e.target] = e.by;
  // An item without a role marks the removal; in_epoch looks for it when the person joins again.
  r.role_history[e.target].push_back(RoleItem{e.n, std::nullopt});
  return std::nullopt;
}

Reason rotate(Roster& r, const Entry& e) {
  const RosterMember* author = find(r, e.by);
  if (!author || !role::may_append("rotate", author->role, e.by == e.target)) return e.by + " cannot rotate";
  // Only sealed_epoch moves: a member's epoch stays with its stored profile until that member
  // publishes a new one.
  for (auto& [user, member] : r.members) member.sealed_epoch = e.epoch;
  return std::nullopt;
}

// The epoch in force at entry `n`.
std::int64_t epoch_at(const Roster& r, std::int64_t n) {
  std::int64_t epoch = 0;
  // Epochs and their starting entries rise together, so the last match is the newest: with epoch 0
  // from entry 0 and epoch 1 from entry 2, entry 1 gives 0 and entry 3 gives 1.
  for (const auto& [e, from] : r.epoch_from)
    if (from <= n) epoch = e;
  return epoch;
}

// Whoever joins through an invitation knows only the epoch of the key the
// invitation carries, which the space may have left since: a self add may
// name an older epoch the roster began, but not one older than the epoch
// in which the person last went (an invitation from before they went).
bool in_epoch(const Roster& r, const Entry& e) {
  if (e.epoch == r.epoch) return true;
  if (e.type != "add" || e.by != e.target || e.epoch > r.epoch || !r.epoch_from.contains(e.epoch)) return false;
  auto history = r.role_history.find(e.target);
  if (history == r.role_history.end()) return true;
  // Somebody removed at entry 3 in epoch 1 cannot return naming epoch 0; removed while epoch 0
  // still held, they can.
  for (const RoleItem& item : history->second)
    if (!item.role && epoch_at(r, item.n) > e.epoch) return false;
  return true;
}

Reason profile(Roster& r, const Entry& e) {
  auto author = r.members.find(e.by);
  if (author == r.members.end() || e.by != e.target) return "profile of another member";
  author->second.profile = e.profile;
  // in_epoch lets a profile entry through only in the current epoch, so r.epoch equals e.epoch
  // here.
  author->second.epoch = r.epoch;
  return std::nullopt;
}

Reason apply(Roster& r, const Entry& e, const RosterKeys& keys, const RosterClock& clock) {
  if (e.type == "rotate") {
    if (e.epoch != r.epoch + 1) return "rotation must go to epoch " + std::to_string(r.epoch + 1);
    r.epoch = e.epoch;
    r.epoch_from[e.epoch] = e.n;
  } else if (!in_epoch(r, e)) {
    return "entry is not in the current epoch " + std::to_string(r.epoch);
  }
  if (e.type == "add") return add(r, e, keys, clock);
  if (e.type == "role") return change_role(r, e);
  if (e.type == "remove") return remove(r, e);
  if (e.type == "rotate") return rotate(r, e);
  if (e.type == "profile") return profile(r, e);
  return "unknown entry type " + e.type;
}

std::unexpected<std::string> entry_error(const Entry& e, const std::string& why) {
  return std::unexpected<std::string>("entry " + std::to_string(e.n) + " (" + e.type + "): " + why);
}

}  // namespace

Checked<Roster, std::string> fold_roster(std::string_view space, const std::vector<crypto::RosterEntryDto>& entries,
                                         const RosterKeys& keys, const RosterClock& clock) {
  // Must come first: it refuses an empty list, so front() below is valid, and an empty keys
  // function, which self_add would otherwise call.
  if (auto chain = verify_roster_chain(space, entries, keys); !chain) return std::unexpected(chain.error());
  const Entry& genesis = entries.front();
  if (genesis.role != "owner") return entry_error(genesis, "genesis must make the creator owner");

  Roster r;
  r.space = std::string(space);
  r.epoch = genesis.epoch;
  r.epoch_from[genesis.epoch] = genesis.n;
  RosterMember creator;
  creator.user = genesis.target;
  creator.role = "owner";
  creator.profile = genesis.profile;
  creator.joined_at = genesis.t;
  creator.epoch = genesis.epoch;
  creator.sealed_epoch = genesis.epoch;
  creator.added_n = 0;
  r.members[genesis.target] = std::move(creator);
  r.role_history[genesis.target].push_back(RoleItem{genesis.n, std::string("owner")});

  for (std::size_t i = 1; i < entries.size(); ++i)
    if (Reason why = apply(r, entries[i], keys, clock)) return entry_error(entries[i], *why);

  // The creator is the fallback; the first member in key order whose role is owner takes its
  // place.
  r.owner = genesis.target;
  for (const auto& [user, member] : r.members)
    if (member.role == "owner") {
      r.owner = user;
      break;
    }
  r.head = entries.back().n;
  return r;
}

}  // namespace plumwick::sync::team
