// Invitations revoked on this device whose revocation the server has not
// taken yet. Removing a member revokes every invitation of the space that
// could still be used; each is queued ("sync2.unrevoked." + space id: each
// invitation id with the time it was revoked here) until the server has
// revoked it too, so that a revocation lost to a failed request goes again
// with a later refresh, which meanwhile keeps the row revoked here.
//
// The removal itself is noted before its request is sent ("sync2.removing."
// + space id: each removed user with the number of the "remove" entry, the
// time of the removal and the grants the user signed, which are signed
// again once the user is gone), and the note leaves once the grants are
// signed again. A demotion to a role that gives no page shares is noted the
// same way ("sync2.demoting." + space id, with the new role and the number
// of its "role" entry): its grants are signed again, no invitation is
// revoked. A change whose answer never arrived (a lost answer, a crash) is
// settled by a later refresh from the verified roster: the entry is there,
// and the revocations are queued and the grants signed again then; or it
// can no longer be, and the note goes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/proto/shares.h"
#include "engine/sync/base/steps.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync::team {

// A member's removal, or demotion, as sent: the entry's number ("remove",
// or "role"), its time, and the grants the member signed that counted
// before it.
struct PendingChange {
  std::string user;
  std::int64_t n = 0;
  std::int64_t t = 0;
  std::vector<proto::DocShareDto> grants;
  // None for a removal; the role a demotion gives.
  std::optional<std::string> role;
};

// The queued revocations of `space`: invitation id -> time revoked here.
std::map<std::string, std::int64_t> queued_revocations(repo::Repo& repo, const std::string& space);
// Notes the removal or demotion before it is sent (a note of the same kind
// and user is replaced).
Result<void> note_change(repo::Repo& repo, const std::string& space, const PendingChange& change);
// The noted removals of `space`, then its noted demotions.
std::vector<PendingChange> noted_changes(repo::Repo& repo, const std::string& space);
// The rows of `space` still usable at the removal's time (not revoked, not
// used up, not expired) marked revoked then and queued for the server, in
// one savepoint.
Result<void> revoke_usable_invites(repo::Repo& repo, const std::string& space, const PendingChange& removal);
// Once the removal or demotion landed: its grants signed again by the own
// user (a failure is logged), then its note dropped.
boost::asio::awaitable<Result<void>> resign_and_forget(SyncContext& ctx, std::string space, PendingChange change);
// Each noted change of `space` judged by its verified roster: a removal
// that landed has the invitations of the space read again from the server,
// those usable at the removal revoked and queued (a failed read leaves the
// note for the next time, and is the step's error), and its grants signed
// again, as has a demotion that landed; one that can no longer land is
// dropped; one still undecided (nothing appended after the entry it built
// on) stays.
Step<void> settle_noted_changes(SyncContext& ctx, std::string space);
// Sends the queued revocations of `space`. Each one the server takes, or
// refuses for good (the invitation or the space is gone, the caller may not
// revoke), leaves the queue; the first other failure ends the sending and
// is returned, the rest staying queued.
Step<void> send_revocations(SyncContext& ctx, std::string space);
// The queue and the notes of a space that is no longer held here.
Result<void> forget_revocations(repo::Repo& repo, const std::string& space);

}  // namespace plumwick::sync::team
