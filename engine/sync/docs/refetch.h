// Changes of a space that the pull could not apply and asks the server for
// again: one refused by its checks (a damaged or altered copy may be served
// whole next time), and one left out because its author's earlier counters
// have not arrived (the server skipped a change or served two out of
// order). Each is kept by its position in the space's change log, with its
// document and the number of times it was fetched again; a document that
// waits for an earlier change is read again from the start of the log.
// A change that still waits once the log was read from its start skips
// counters its author never used (an edit that was not saved) and is
// applied. A refused change is given up after kRefetchTries fetches and its
// page reported (unsynced_pages.h).
// Kept in the key-value entry "sync2.refetch." + space id as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

inline constexpr std::int64_t kRefetchTries = 3;
// The most changes kept per space; the oldest go first.
inline constexpr std::size_t kMaxRefetch = 500;

struct RefetchItem {
  std::string doc;
  std::int64_t tries = 0;
  bool gap = false;  // waits for an earlier change of its author
  bool operator==(const RefetchItem&) const = default;
};

struct Refetch {
  std::map<std::int64_t, RefetchItem> changes;  // by position
  bool empty() const { return changes.empty(); }
  // The documents that wait for an earlier change.
  std::set<std::string> gap_docs() const;
};

Refetch load_refetch(repo::Repo& repo, std::string_view space);
// Writes the set (the entry goes when it is empty).
Result<void> save_refetch(repo::Repo& repo, std::string_view space, Refetch r);
// Adds a change to fetch again (one kept already keeps its count).
void add_refetch(Refetch& r, std::int64_t seq, std::string doc, bool gap);

}  // namespace plumwick::sync
