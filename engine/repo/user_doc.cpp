/*
 * Derives the per-user document's id from the account's id, and reads its entries from the cached
 * view when set, else from the open editor's state, else from the loaded document, which it then
 * caches.
 */
#include "engine/repo/user_doc.h"

#include "crdt/units/ids.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

std::string user_doc_id(const std::string& user_id_) { return ids::derived_uuid(user_id_, "user"); }

UserEntries Repo::user_doc() {
  if (user_view_) return *user_view_;
  const std::string id = user_doc_id(user_id_);
  UserEntries view;
  if (auto it = open_docs_.find(id); it != open_docs_.end()) {
    view = meta::user_doc_entries(it->second.editor.state);
  } else if (auto loaded = load_doc(id); loaded && *loaded) {
    view = meta::user_doc_entries(**loaded);
    cache_doc(id, std::move(**loaded));
  }
  user_view_ = view;
  return view;
}

}  // namespace plumwick::repo
