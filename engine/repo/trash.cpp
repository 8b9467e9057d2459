// The trash: listing, restoring, deleting pages for good with their
// subtrees and comment threads, and emptying it.
#include <algorithm>
#include <unordered_set>

#include "engine/repo/repo.h"
#include "engine/repo/trash.h"

namespace plumwick::repo {

Result<std::vector<store::PageSummary>> trash(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  std::vector<std::pair<std::int64_t, store::PageSummary>> kept;
  // A page under a page in the trash is shown with it: one walk of the
  // trashed subtrees answers for every page, however deep the tree. The
  // rows are completed first, so that no summary read drops one.
  const store::RepoIndex::PageMap& pages = repo.page_index().pages();
  const std::unordered_set<std::string_view> in_trash = repo.page_index().pages_in_trash();
  for (const auto& [id, row] : pages) {
    if (!row.trashed_at) continue;
    const std::int64_t at = *row.trashed_at;
    const std::optional<store::ParentRef> parent = repo.page_index().parent_of(id);
    if (parent && parent->is_page_or_db() && in_trash.contains(parent->id)) continue;
    if (auto s = repo.page_index().summary(id)) kept.emplace_back(at, std::move(*s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<store::PageSummary> out;
  out.reserve(kept.size());
  for (auto& [at, s] : kept) out.push_back(std::move(s));
  return out;
}

Result<void> restore_page(Repo& repo, const std::string& page_id) {
  PW_TRY(repo.ensure_page_index());
  const store::PageRow* row = repo.page_index().row(page_id);
  if (!row) return err_code("not_found", fill(kNoPage, page_id));
  bool reparent = false;
  if (row->parent.kind != store::ParentRef::Kind::space)
    reparent = !repo.page_index().row(row->parent.id) || repo.page_index().in_trash(row->parent.id);
  const store::ParentRef top = store::ParentRef::space(row->space_id);
  const std::string sort = reparent ? store::append_sort_key(repo.page_index(), top) : std::string();
  return repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) {
    e.push_op(Path{"m", "trashed"}, std::nullopt);
    if (reparent) {
      e.push_op(Path{"m", "parent"}, parent_json(top));
      e.push_op(Path{"m", "sort"}, json::Value(sort));
    }
  });
}

Result<void> delete_page_forever(Repo& repo, const std::string& page_id) {
  PW_TRY(repo.ensure_page_index());
  if (!repo.page_index().row(page_id)) return {};
  const std::vector<std::string> ids = repo.page_index().subtree(page_id);
  // Every page of the subtree must be the user's to delete before any goes.
  for (const std::string& id : ids)
    if (repo.page_index().row(id)) PW_TRY(repo.require_page_write(id));
  // Deepest first, each page's comments before the page: a failure or a
  // crash part way leaves every page not yet deleted under its own parent in
  // the trash, for a later deletion to finish, never one whose parent went.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    const std::string comments = ids::comments_doc_id(*id);
    if (repo.doc_meta(comments)) PW_TRY(repo.purge_doc(comments, true));
    PW_TRY(repo.purge_doc(*id, true));
  }
  return {};
}

Result<std::size_t> empty_trash(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  std::vector<std::string> trashed;
  for (const auto& [id, row] : repo.page_index().pages())
    if (row.trashed_at) trashed.push_back(id);
  std::size_t n = 0;
  for (const std::string& id : trashed) {
    // Pages of spaces the user may only read stay in the trash.
    auto deleted = delete_page_forever(repo, id);
    if (!deleted && deleted.error().code == "read_only") continue;
    PW_TRY(std::move(deleted));
    ++n;
  }
  return n;
}

}  // namespace plumwick::repo
