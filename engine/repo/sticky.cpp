// The sticky-note root: the page at the top of the personal space that holds
// the account's sticky notes.
#include "engine/repo/repo.h"

namespace plumwick::repo {

std::optional<std::string> Repo::sticky_root() {
  if (!ensure_page_index()) return std::nullopt;
  for (const std::string& id : page_index.children(store::ParentRef::space(personal_space))) {
    const DocState* state = load_doc_state(id);
    if (state && state->page && state->page->sticky_root && !state->page->trashed) return id;
  }
  return std::nullopt;
}

}  // namespace plumwick::repo
