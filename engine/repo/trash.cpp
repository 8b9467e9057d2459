// The trash: listing, restoring, deleting pages for good with their
// subtrees and comment threads, and emptying it.
#include <algorithm>

#include "engine/repo/repo.h"

namespace plumwick::repo {

Result<void> Repo::require_page_write(const std::string& page_id) {
  PW_TRY(ensure_page_index());
  const store::PageRow* row = page_index.row(page_id);
  if (!row) return err_code("not_found", fill(kNoPage, page_id));
  if (auto it = open_docs.find(page_id); it != open_docs.end()) {
    if (it->second.read_only) return err_code("read_only", std::string(kReadOnlyPage));
    return {};
  }
  const std::string space = row->space_id;
  const DocState* state = load_doc_state(page_id);
  if (!state) {
    // No readable state: only the space's role decides.
    const std::optional<std::string> role = space_role(space);
    if (!role || *role == "reader" || *role == "commenter" || (*role == "guest" && shared_doc_role(page_id, *role)))
      return err_code("read_only", std::string(kReadOnlyPage));
    return {};
  }
  if (page_read_only(page_id, space, const_cast<DocState&>(*state)))
    return err_code("read_only", std::string(kReadOnlyPage));
  return {};
}

std::vector<store::PageSummary> Repo::trash() {
  (void)ensure_page_index();
  std::vector<std::pair<std::int64_t, store::PageSummary>> kept;
  for (const auto& [id, row] : page_index.pages()) {
    if (!row.trashed_at) continue;
    const std::int64_t at = *row.trashed_at;
    bool shown_by_ancestor = false;
    for (const std::string& a : page_index.ancestors(id))
      if (const store::PageRow* ar = page_index.row(a); ar && ar->trashed_at) shown_by_ancestor = true;
    if (shown_by_ancestor) continue;
    if (auto s = page_index.summary(id)) kept.emplace_back(at, std::move(*s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<store::PageSummary> out;
  out.reserve(kept.size());
  for (auto& [at, s] : kept) out.push_back(std::move(s));
  return out;
}

Result<void> Repo::restore_page(const std::string& page_id) {
  PW_TRY(ensure_page_index());
  const store::PageRow* row = page_index.row(page_id);
  if (!row) return err_code("not_found", fill(kNoPage, page_id));
  bool reparent = false;
  if (row->parent.kind != store::ParentRef::Kind::space)
    reparent = !page_index.row(row->parent.id) || page_index.in_trash(row->parent.id);
  const store::ParentRef top = store::ParentRef::space(row->space_id);
  const std::string sort = reparent ? store::append_sort_key(page_index, top) : std::string();
  return page_edit(page_id, [&](Editor& e) {
    e.push_op(Path{"m", "trashed"}, std::nullopt);
    if (reparent) {
      e.push_op(Path{"m", "parent"}, parent_json(top));
      e.push_op(Path{"m", "sort"}, json::Value(sort));
    }
  });
}

Result<void> Repo::delete_page_forever(const std::string& page_id) {
  PW_TRY(ensure_page_index());
  if (!page_index.row(page_id)) return {};
  const std::vector<std::string> ids = page_index.subtree(page_id);
  // Every page of the subtree must be the user's to delete before any goes.
  for (const std::string& id : ids)
    if (page_index.row(id)) PW_TRY(require_page_write(id));
  for (const std::string& id : ids) {
    PW_TRY(purge_doc(id, true));
    const std::string comments = ids::comments_doc_id(id);
    if (doc_meta(comments)) PW_TRY(purge_doc(comments, true));
  }
  return {};
}

Result<std::size_t> Repo::empty_trash() {
  PW_TRY(ensure_page_index());
  std::vector<std::string> trashed;
  for (const auto& [id, row] : page_index.pages())
    if (row.trashed_at) trashed.push_back(id);
  std::size_t n = 0;
  for (const std::string& id : trashed) {
    // Pages of spaces the user may only read stay in the trash.
    auto deleted = delete_page_forever(id);
    if (!deleted && deleted.error().code == "read_only") continue;
    PW_TRY(std::move(deleted));
    ++n;
  }
  return n;
}

}  // namespace plumwick::repo
