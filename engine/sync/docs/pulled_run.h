// The verified changes of consecutive pages of a space's change log, kept
// until they are written together: a document whose changes lie on several
// of those pages is then loaded, built, encoded and written once for all of
// them. Each page keeps what it alone would write (its changes, those of
// this device passed over, those held and refused, the roster uses after
// it, the sequence it covers), so that a run whose write fails is written
// again page by page and stops where a pull writing each page on its own
// would have stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/sync/docs/apply_changes.h"
#include "engine/sync/docs/roster_use.h"

namespace plumwick::sync {

// A run is written once it holds this many verified changes or this many
// bytes of their sealed payloads, whichever comes first: what the run
// holds in memory stays bounded on a large space.
inline constexpr std::size_t kRunChanges = 10'000;
inline constexpr std::size_t kRunBytes = 48u << 20;

// What one page of the log leaves to write.
struct PulledPage {
  std::size_t end = 0;                          // its changes: the run's `verified` before this index
  std::map<std::string, std::int64_t> passed;   // document -> the last of its own changes passed over
  std::set<std::int64_t> held;                  // refused until their device is tied to a user
  std::vector<GapHeld> refused;                 // to fetch again
  RosterUses uses;                              // the space's roster uses once the page is written
  std::int64_t through = 0;                     // the cursor once the page is written
};

struct PulledRun {
  std::vector<RemoteChange> verified;  // in server order, page after page
  std::vector<PulledPage> pages;
  std::size_t bytes = 0;
  // Documents with verified changes of this device's actor: what they hold
  // of it is only known once the run is written.
  std::set<std::string> own_docs;

  bool empty() const { return pages.empty(); }
  bool full() const { return verified.size() >= kRunChanges || bytes >= kRunBytes; }
  // The cursor once the run is written.
  std::int64_t through() const { return pages.back().through; }
};

struct RunWritten {
  std::int64_t applied = 0;  // changes written, those of the pages written before a failure included
  std::optional<Error> failed;
};

// Writes the run and empties it. The caller holds the repository lock.
// All its pages in one apply; should that fail before the cursor moved,
// the held positions are put back and the pages written one by one, the
// first failing page's error returned and nothing after it written.
RunWritten write_pulled_run(repo::Repo& repo, std::string_view space, PulledRun& run);

}  // namespace plumwick::sync
