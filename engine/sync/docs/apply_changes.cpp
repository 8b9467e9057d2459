#include "engine/sync/docs/apply_changes.h"

#include <map>
#include <string>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"

namespace plumwick::sync {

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
  std::map<std::string, std::vector<repo::PulledChange>> by_doc;
  for (const RemoteChange& c : changes) {
    auto [it, fresh] = by_doc.try_emplace(c.doc);
    if (fresh) order.push_back(c.doc);
    it->second.push_back(c.change);
  }
  for (const std::string& doc : order) {
    std::vector<repo::PulledChange>& list = by_doc[doc];
    const auto row = repo::sync_doc(repo, doc);
    if (!row || row->space_id != space || row->deleted) {
      out.skipped += static_cast<std::int64_t>(list.size());
      continue;
    }
    std::vector<repo::PulledChange> fresh;
    for (repo::PulledChange& c : list) {
      if (again || c.seq > row->applied_seq)
        fresh.push_back(std::move(c));
      else
        ++out.skipped;
    }
    if (fresh.empty()) continue;
    std::vector<std::int64_t> gaps;
    PW_TRY(repo::advance_doc(repo, doc, fresh, with_gaps ? nullptr : &gaps));
    // An open page holds remote changes in memory until its next save; it
    // is saved now so that the cursor below never passes unsaved changes.
    if (repo.open_doc(doc)) PW_TRY(repo.flush_open_doc(doc, std::nullopt));
    out.applied += static_cast<std::int64_t>(fresh.size() - gaps.size());
    for (std::int64_t seq : gaps) out.gaps.push_back(GapHeld{seq, doc});
  }
  PW_TRY(advance_pulled_seq(repo, space, through));
  return out;
}

}  // namespace plumwick::sync
