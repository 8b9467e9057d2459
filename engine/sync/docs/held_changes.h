// Changes of a space whose signing device this account could not tie to a
// user yet (no certificate of the device, or no identity trusted for its
// user): refused by the pull, which goes on past them, and kept by their
// position in the space's change log so that every later pull checks them
// again once the devices of the space's members are known afresh. They live
// in the key-value entry "sync2.held." + space id: the positions in
// ascending order, joined by ",".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

// The most positions kept per space; the oldest go first.
inline constexpr std::size_t kMaxHeldChanges = 500;

std::set<std::int64_t> held_changes(repo::Repo& repo, std::string_view space);
// Writes the set (the entry goes when it is empty).
Result<void> put_held_changes(repo::Repo& repo, std::string_view space, std::set<std::int64_t> seqs);

}  // namespace plumwick::sync
