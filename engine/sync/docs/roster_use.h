// The newest roster position at which the server took a change of each
// author of a space, and where in the space's change log that change stood.
// The server takes an author's changes in log order, so a change later in
// the log that names an older position than one its author's devices
// already used is refused: a server that backdates a change to a position
// where its author could still write is caught here. Kept in the key-value
// entry "sync2.rosteruse." + space id as JSON ({"user": [position, seq]}).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

struct RosterUse {
  std::int64_t roster_seq = 0;
  std::int64_t seq = 0;
};
using RosterUses = std::map<std::string, RosterUse, std::less<>>;

RosterUses load_roster_uses(repo::Repo& repo, std::string_view space);
Result<void> save_roster_uses(repo::Repo& repo, std::string_view space, const RosterUses& uses);
// False when `user` already used a newer position earlier in the log.
bool roster_seq_in_order(const RosterUses& uses, std::string_view user, std::int64_t roster_seq, std::int64_t seq);
// Records an applied change of `user`.
void note_roster_use(RosterUses& uses, const std::string& user, std::int64_t roster_seq, std::int64_t seq);

}  // namespace plumwick::sync
