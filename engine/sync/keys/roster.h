// The verified membership of a space: a roster chain replayed entry by entry
// over an empty membership under the membership rules. The creator owns the
// space; admins add members, change roles, remove members and rotate keys;
// anybody may join with a valid invitation; every member may leave (the
// owner excepted) and publish a profile. The first entry that breaks a rule
// makes the whole roster invalid.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/crypto/records.h"
#include "engine/sync/keys/roster_view.h"
#include "engine/sync/keys/roster_chain.h"

namespace plumwick::sync::team {

struct RosterMember {
  std::string user;
  std::string role;
  std::optional<std::string> added_by;   // none for the creator
  std::optional<std::string> invite_id;  // the invitation of a self add
  std::optional<std::string> profile;    // sealed under the space key of `epoch`
  std::int64_t joined_at = 0;
  std::int64_t epoch = 0;
  std::int64_t added_n = 0;
  // The newest epoch whose key the member was given: the one its own add
  // entry names (an invitation's key may be older than the space's), then
  // each rotation while it is a member.
  std::int64_t sealed_epoch = 0;
  bool operator==(const RosterMember&) const = default;
};

struct Roster {
  std::string space;
  std::string owner;
  std::map<std::string, std::int64_t, std::less<>> invite_uses;
  RoleHistory role_history;
  std::int64_t epoch = 0;
  // The entry at which each epoch began (the genesis, then each "rotate").
  std::map<std::int64_t, std::int64_t> epoch_from;
  std::map<std::string, RosterMember, std::less<>> members;
  std::map<std::string, std::string, std::less<>> removed;  // user -> who removed them
  std::int64_t head = 0;

  std::optional<std::string> role_of(std::string_view user) const;
  bool operator==(const Roster&) const = default;
};

// Ten minutes past an invitation's expiry it no longer admits anybody.
inline constexpr std::int64_t kInviteGraceMs = 600'000;

// What the verifier knows of time. Entries after `after_n` were appended
// after the verifier last looked at `seen_at` (its own clock), so a self add
// among them is judged at its own time or at `seen_at`, whichever is later:
// an entry that claims to predate the verifier's last look cannot make an
// invitation that had expired by then admit anybody.
struct RosterClock {
  std::int64_t after_n = std::numeric_limits<std::int64_t>::max();
  std::int64_t seen_at = 0;  // Unix ms
};

// The verified state, or the first fault: the chain check's message as it
// is, a rule's as "entry {n} ({type}): {reason}".
Checked<Roster, std::string> fold_roster(std::string_view space, const std::vector<crypto::RosterEntryDto>& entries,
                                         const RosterKeys& keys, const RosterClock& clock = {});

}  // namespace plumwick::sync::team
