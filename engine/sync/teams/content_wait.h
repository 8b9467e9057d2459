// A page moving out of a team space waits while an attachment of it has
// reached the server as a record alone: its content is on the device that
// added it (perhaps another account's, with no right in the target space),
// which uploads it into the space the server still holds the page in and
// records it on the page there; the move then carries it along. A move
// waits for that a day at most from its first wait, then goes without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "engine/store/spaces.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync::team {

inline constexpr std::int64_t kContentWaitMs = 24LL * 60 * 60 * 1000;

struct ContentWait {
  std::string attachment;  // the first attachment whose content is not uploaded
  bool waits = false;      // false once the wait has lasted kContentWaitMs
};

// None when nothing is waited for. The first wait's time is kept until
// the move settles (Repo::mark_moved forgets it).
Result<std::optional<ContentWait>> content_wait(repo::Repo& repo, const store::MovedDoc& move, std::int64_t now_ms);

}  // namespace plumwick::sync::team
