#include "engine/repo/user_doc.h"

#include "crdt/ids.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

std::string user_doc_id(const std::string& user_id) { return ids::derived_uuid(user_id, "user"); }

UserEntries Repo::user_doc() {
  if (user_view) return *user_view;
  const std::string id = user_doc_id(user_id);
  UserEntries view;
  if (auto it = open_docs.find(id); it != open_docs.end()) {
    view = meta::user_doc_entries(it->second.editor.state);
  } else if (auto loaded = load_doc(id); loaded && *loaded) {
    view = meta::user_doc_entries(**loaded);
    cache_doc(id, std::move(**loaded));
  }
  user_view = view;
  return view;
}

}  // namespace plumwick::repo
