// Writing verified remote changes into the workspace. Each document's
// changes are stored with its applied sequence in one write (those of every
// closed document of a page in one transaction), an open page is saved at
// once, and only then does the space's change cursor move: a crash at any
// point leaves every change either stored or still to be pulled, and a
// change pulled again is skipped by the document's applied sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

// One verified change with the document it belongs to.
struct RemoteChange {
  std::string doc;
  repo::PulledChange change;
};

// A change left out because its author's earlier counters have not arrived.
struct GapHeld {
  std::int64_t seq = 0;
  std::string doc;
};

struct AppliedPage {
  std::int64_t applied = 0;  // changes written
  std::int64_t skipped = 0;  // already applied, or of a document not held here
  std::vector<GapHeld> gaps;
};

// The caller holds the repository lock. `changes` are verified, in server
// order; `through` is the sequence the page covers (the space's pulled_seq
// becomes at least that). A failed write returns its error with the cursor
// unchanged: the closed documents are written all or none, then the open
// pages one by one (those saved before a failure stay saved). `again`: the
// changes were refused by an earlier pull and checked again, so a document
// that applied later changes since still takes them (a change already
// merged merges to nothing). Each author's changes of a document are
// applied in counter order; one whose earlier counters are missing is left
// out and named in `gaps`, unless `with_gaps` (the missing change could not
// be found: the later one is not lost with it).
Result<AppliedPage> apply_pulled_page(repo::Repo& repo, std::string_view space,
                                      const std::vector<RemoteChange>& changes, std::int64_t through,
                                      bool again = false, bool with_gaps = false);
// The same for changes lent rather than copied: they are moved out while
// they are written and put back in place before it returns, whatever the
// outcome, so that a caller can write them again after a failure.
Result<AppliedPage> apply_lent_page(repo::Repo& repo, std::string_view space, std::vector<RemoteChange>& changes,
                                    std::int64_t through, bool again = false, bool with_gaps = false);

// Raises the space's pulled_seq to `through` (never lowers it).
Result<void> advance_pulled_seq(repo::Repo& repo, std::string_view space, std::int64_t through);

}  // namespace plumwick::sync
