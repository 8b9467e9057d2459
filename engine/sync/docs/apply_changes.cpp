#include "engine/sync/docs/apply_changes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/usable_cores.h"
#include "engine/database/all_or_nothing.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/docs/log_spaces.h"

namespace plumwick::sync {

namespace {

// The threads that make the states of a page's documents: the cores this
// process may run on but the one the writing thread needs, which writes
// the states one after another while they are made (a thread more would
// only take turns with it on its core), one at least and four at most.
unsigned apply_threads() { return std::clamp(usable_cores(), 2u, 5u) - 1; }

// Changes moved out of the caller's list, grouped by document, and moved
// back to their places when it goes: the caller's list is whole again
// whatever the write made of them (it reads them only).
class LentChanges {
 public:
  explicit LentChanges(std::vector<RemoteChange>& from) : from_(from) {}
  LentChanges(const LentChanges&) = delete;
  LentChanges& operator=(const LentChanges&) = delete;
  ~LentChanges() {
    for (auto& [doc, group] : groups_)
      for (std::size_t k = 0; k < group.at.size(); ++k) from_[group.at[k]].change = std::move(group.changes[k]);
  }

  // The changes at `at` (positions in the caller's list, in its order) as
  // the document's group.
  void take(const std::string& doc, const std::vector<std::size_t>& at) {
    Group& group = groups_[doc];
    group.at = at;
    group.changes.reserve(at.size());
    for (std::size_t i : at) group.changes.push_back(std::move(from_[i].change));
  }
  // Stays where it is until this goes: no group is taken once one is read.
  const std::vector<repo::PulledChange>& of(const std::string& doc) const { return groups_.at(doc).changes; }

 private:
  struct Group {
    std::vector<std::size_t> at;
    std::vector<repo::PulledChange> changes;
  };
  std::vector<RemoteChange>& from_;
  std::unordered_map<std::string, Group> groups_;
};

}  // namespace

Result<void> advance_pulled_seq(repo::Repo& repo, std::string_view space, std::int64_t through) {
  auto row = repo::rows::space_by_id(repo, space);
  if (!row || row->pulled_seq >= through) return {};
  row->pulled_seq = through;
  return repo::upsert_space(repo, *row);
}

Result<AppliedPage> apply_pulled_page(repo::Repo& repo, std::string_view space, const std::vector<RemoteChange>& changes,
                                      std::int64_t through, bool again, bool with_gaps) {
  std::vector<RemoteChange> copy = changes;
  return apply_lent_page(repo, space, copy, through, again, with_gaps);
}

Result<AppliedPage> apply_lent_page(repo::Repo& repo, std::string_view space, std::vector<RemoteChange>& changes,
                                    std::int64_t through, bool again, bool with_gaps) {
  AppliedPage out;
  // The positions of each document's changes, documents in the order they
  // first appear.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<std::size_t>> at;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto [it, fresh] = at.try_emplace(changes[i].doc);
    if (fresh) order.push_back(changes[i].doc);
    it->second.push_back(i);
  }
  const auto rows = PW_TRY(repo::rows::doc_metas_of(repo, order));
  // The changes still to apply, per document, moved out of `changes` and
  // put back by `lent` however this returns; closed documents apart from
  // open pages.
  LentChanges lent(changes);
  const LogSpaces logs(repo);
  std::vector<std::string> closed, open;
  // Documents whose applied sequence counts in another space's log: their
  // changes here are all applied (what the document holds already is left
  // out by its version vector) and leave that count alone.
  std::unordered_set<std::string> uncounted;
  for (const std::string& doc : order) {
    std::vector<std::size_t>& list = at[doc];
    const bool is_open = repo.open_doc(doc) != nullptr;
    std::optional<std::int64_t> applied_seq;
    const auto take = [&](const auto& row) {
      if (!logs.holds(doc, row.space_id, space) || row.deleted != 0) return;
      if (logs.counts(doc, row.space_id, space)) {
        applied_seq = row.applied_seq;
      } else {
        applied_seq = 0;
        uncounted.insert(doc);
      }
    };
    if (is_open) {
      // An open page's applied sequence counts what its save has not
      // written yet.
      if (const auto row = repo::sync_doc(repo, doc)) take(*row);
    } else if (const auto row = rows.find(doc); row != rows.end()) {
      take(row->second);
    }
    if (!applied_seq) {
      out.skipped += static_cast<std::int64_t>(list.size());
      continue;
    }
    std::erase_if(list, [&](std::size_t i) {
      const bool old = !again && changes[i].change.seq <= *applied_seq;
      out.skipped += old;
      return old;
    });
    if (list.empty()) continue;
    lent.take(doc, list);
    (is_open ? open : closed).push_back(doc);
  }
  const auto advance = [&](const std::string& doc) -> Result<void> {
    const std::vector<repo::PulledChange>& fresh = lent.of(doc);
    std::vector<std::int64_t> gaps;
    PW_TRY(repo::advance_doc(repo, doc, fresh, with_gaps ? nullptr : &gaps, !uncounted.contains(doc)));
    out.applied += static_cast<std::int64_t>(fresh.size() - gaps.size());
    for (std::int64_t seq : gaps) out.gaps.push_back(GapHeld{seq, doc});
    return {};
  };
  // The closed documents in one transaction: one commit for the page, and
  // what the repository keeps in memory brought back should it fail. Their
  // states are made on a few threads.
  std::vector<repo::DocAdvance> batch;
  batch.reserve(closed.size());
  for (const std::string& doc : closed) {
    batch.push_back(repo::DocAdvance{doc, &lent.of(doc), !with_gaps, {}});
    batch.back().counts_seq = !uncounted.contains(doc);
  }
  PW_TRY(db::ops::all_or_nothing(repo, closed, [&]() -> Result<void> {
    return repo::advance_docs(repo, batch, apply_threads());
  }));
  for (const repo::DocAdvance& d : batch) {
    out.applied += static_cast<std::int64_t>(d.changes->size() - d.gaps.size());
    for (std::int64_t seq : d.gaps) out.gaps.push_back(GapHeld{seq, d.doc});
  }
  for (const std::string& doc : open) {
    PW_TRY(advance(doc));
    // An open page holds remote changes in memory until its next save; it
    // is saved now so that the cursor below never passes unsaved changes.
    PW_TRY(repo.flush_open_doc(doc, std::nullopt));
  }
  PW_TRY(advance_pulled_seq(repo, space, through));
  return out;
}

}  // namespace plumwick::sync
