#include "engine/sync/docs/apply_changes.h"

#include <string>
#include <unordered_map>

#include "engine/database/all_or_nothing.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"

namespace plumwick::sync {

namespace {

// The threads that make the states of a page's documents.
constexpr unsigned kApplyThreads = 4;

}  // namespace

Result<void> advance_pulled_seq(repo::Repo& repo, std::string_view space, std::int64_t through) {
  auto row = repo::rows::space_by_id(repo, space);
  if (!row || row->pulled_seq >= through) return {};
  row->pulled_seq = through;
  return repo::upsert_space(repo, *row);
}

Result<AppliedPage> apply_pulled_page(repo::Repo& repo, std::string_view space, const std::vector<RemoteChange>& changes,
                                      std::int64_t through, bool again, bool with_gaps) {
  AppliedPage out;
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<repo::PulledChange>> by_doc;
  for (const RemoteChange& c : changes) {
    auto [it, fresh] = by_doc.try_emplace(c.doc);
    if (fresh) order.push_back(c.doc);
    it->second.push_back(c.change);
  }
  // The changes still to apply, per document; closed documents apart from
  // open pages.
  std::vector<std::string> closed, open;
  for (const std::string& doc : order) {
    std::vector<repo::PulledChange>& list = by_doc[doc];
    const auto row = repo::sync_doc(repo, doc);
    if (!row || row->space_id != space || row->deleted) {
      out.skipped += static_cast<std::int64_t>(list.size());
      list.clear();
      continue;
    }
    std::erase_if(list, [&](const repo::PulledChange& c) {
      const bool old = !again && c.seq <= row->applied_seq;
      out.skipped += old;
      return old;
    });
    if (list.empty()) continue;
    (repo.open_doc(doc) ? open : closed).push_back(doc);
  }
  const auto advance = [&](const std::string& doc) -> Result<void> {
    const std::vector<repo::PulledChange>& fresh = by_doc[doc];
    std::vector<std::int64_t> gaps;
    PW_TRY(repo::advance_doc(repo, doc, fresh, with_gaps ? nullptr : &gaps));
    out.applied += static_cast<std::int64_t>(fresh.size() - gaps.size());
    for (std::int64_t seq : gaps) out.gaps.push_back(GapHeld{seq, doc});
    return {};
  };
  // The closed documents in one transaction: one commit for the page, and
  // what the repository keeps in memory brought back should it fail. Their
  // states are made on a few threads.
  std::vector<repo::DocAdvance> batch;
  batch.reserve(closed.size());
  for (const std::string& doc : closed) batch.push_back(repo::DocAdvance{doc, &by_doc[doc], !with_gaps, {}});
  PW_TRY(db::ops::all_or_nothing(repo, closed, [&]() -> Result<void> {
    return repo::advance_docs(repo, batch, kApplyThreads);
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
