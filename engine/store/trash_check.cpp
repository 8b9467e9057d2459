// Trash checks of many pages, each page above them walked once.
#include "engine/store/trash_check.h"

namespace plumwick::store {

bool TrashCheck::operator()(std::string_view id) {
  if (index_.changes() != changes_) {
    known_.clear();
    changes_ = index_.changes();
  }
  const PageRow* at = index_.tree_row(id);
  if (!at) return false;
  // Up from the page to the first one in the trash, one whose answer is
  // known, or the top; every page on the way has that answer. The repaired
  // tree has no loop, so no chain is longer than the index.
  walked_.clear();
  bool trashed = false;
  const std::size_t most = index_.held_pages().size();
  while (at) {
    if (auto it = known_.find(at->id); it != known_.end()) {
      trashed = it->second;
      break;
    }
    walked_.push_back(at);
    if (at->trashed_at) {
      trashed = true;
      break;
    }
    const ParentRef& up = index_.shown_parent(*at);
    if (!up.is_page_or_db() || walked_.size() > most) break;
    at = index_.tree_row(up.id);
  }
  for (const PageRow* row : walked_) known_.emplace(row->id, trashed);
  return trashed;
}

}  // namespace plumwick::store
