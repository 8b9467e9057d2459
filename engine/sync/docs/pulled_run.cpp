#include "engine/sync/docs/pulled_run.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/parallel.h"
#include "common/usable_cores.h"

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/docs/held_changes.h"
#include "engine/sync/docs/log_spaces.h"
#include "engine/sync/docs/refetch.h"

namespace plumwick::sync {

namespace {

// One write of pages of the log: `verified` are their changes (lent to the
// apply, whole again once it returns), `page` the rest of what they leave.
// `applied` is set once the changes and the cursor are written.
Result<AppliedPage> write_pages(repo::Repo& repo, std::string_view space, std::vector<RemoteChange>& verified,
                                const PulledPage& page, bool* applied = nullptr) {
  // Kept before the cursor passes them.
  if (!page.held.empty()) {
    std::set<std::int64_t> all = held_changes(repo, space);
    all.insert(page.held.begin(), page.held.end());
    PW_TRY(put_held_changes(repo, space, std::move(all)));
  }
  const AppliedPage done = PW_TRY(apply_lent_page(repo, space, verified, page.through));
  if (applied) *applied = true;
  // A document's applied sequence counts in one log: one moved away
  // meanwhile keeps the count of the space it is in now.
  // The rows of the documents passed over are read in one statement: after
  // a push of thousands of pages, the next pull passes over all of them.
  if (!page.passed.empty()) {
    const LogSpaces logs(repo);
    std::vector<std::string> ids;
    ids.reserve(page.passed.size());
    for (const auto& [doc, seq] : page.passed) ids.push_back(doc);
    const auto metas = PW_TRY(repo::rows::doc_metas_of(repo, ids));
    for (const auto& [doc, seq] : page.passed) {
      const auto now = metas.find(doc);
      if (now != metas.end() && logs.counts(doc, now->second.space_id, space) && !now->second.deleted)
        PW_TRY(repo::raise_applied_seq(repo, doc, seq, now->second));
    }
  }
  // Kept to be fetched again before the cursor passes them.
  if (!page.refused.empty() || !done.gaps.empty()) {
    Refetch again = load_refetch(repo, space);
    for (const GapHeld& r : page.refused) add_refetch(again, r.seq, r.doc, false);
    for (const GapHeld& g : done.gaps) {
      sync_log("change " + g.doc + " at " + std::to_string(g.seq) + " waits for an earlier change of its author");
      add_refetch(again, g.seq, g.doc, true);
    }
    PW_TRY(save_refetch(repo, space, std::move(again)));
  }
  PW_TRY(save_roster_uses(repo, space, page.uses));
  return done;
}

// What the run's pages leave, as one page.
PulledPage joined_pages(const PulledRun& run) {
  PulledPage out;
  for (const PulledPage& p : run.pages) {
    for (const auto& [doc, seq] : p.passed) {
      std::int64_t& last = out.passed[doc];
      last = std::max(last, seq);
    }
    out.held.insert(p.held.begin(), p.held.end());
    out.refused.insert(out.refused.end(), p.refused.begin(), p.refused.end());
  }
  out.uses = run.pages.back().uses;
  out.through = run.pages.back().through;
  return out;
}

// Frees the run's decoded changes once the run is written, on a thread a
// core up to four: each change is many small blocks, thousands of them take
// one thread tens of milliseconds, and the threads that made the states
// are gone by now, their cores idle. (More threads would mostly wait for
// the locks of the heaps the blocks came from.)
void free_changes(std::vector<RemoteChange>& changes) {
  constexpr std::size_t kChunk = 128;
  const std::size_t chunks = (changes.size() + kChunk - 1) / kChunk;
  for_each_on_threads(chunks, std::min(usable_cores(), 4u), 4, [&](std::size_t c) {
    const std::size_t end = std::min(changes.size(), (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) RemoteChange gone = std::move(changes[i]);
  });
}

// The same, behind the pull: the repository and the pass go on meanwhile
// (nothing else holds the changes once the run is written). Freed here
// when no thread can be started.
void free_changes_behind(std::vector<RemoteChange>& changes) {
  if (changes.size() < 256) return;  // quicker freed where they are than a thread started
  auto held = std::make_shared<std::vector<RemoteChange>>(std::move(changes));
  changes.clear();
  try {
    std::thread([held]() mutable {
      free_changes(*held);
      held.reset();
    }).detach();
  } catch (const std::system_error&) {
    free_changes(*held);
  }
}

}  // namespace

RunWritten write_pulled_run(repo::Repo& repo, std::string_view space, PulledRun& run) {
  RunWritten out;
  PulledRun taken = std::exchange(run, PulledRun{});
  if (taken.empty()) return out;
  const PulledPage joined = joined_pages(taken);
  const std::set<std::int64_t> held_before = joined.held.empty() ? std::set<std::int64_t>{} : held_changes(repo, space);
  bool applied = false;
  auto whole = write_pages(repo, space, taken.verified, joined, &applied);
  if (whole) {
    out.applied = whole->applied;
    free_changes_behind(taken.verified);
    return out;
  }
  // Past the apply, the cursor covers the run: nothing to write again.
  if (applied || taken.pages.size() == 1) {
    out.failed = std::move(whole).error();
    return out;
  }
  if (!joined.held.empty()) {
    if (auto put = put_held_changes(repo, space, held_before); !put) {
      out.failed = std::move(put).error();
      return out;
    }
  }
  std::size_t from = 0;
  for (const PulledPage& page : taken.pages) {
    std::vector<RemoteChange> changes(std::make_move_iterator(taken.verified.begin() + static_cast<std::ptrdiff_t>(from)),
                                      std::make_move_iterator(taken.verified.begin() + static_cast<std::ptrdiff_t>(page.end)));
    from = page.end;
    auto done = write_pages(repo, space, changes, page);
    if (!done) {
      out.failed = std::move(done).error();
      return out;
    }
    out.applied += done->applied;
  }
  return out;
}

}  // namespace plumwick::sync
