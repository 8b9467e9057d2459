#include "engine/repo/user_doc.h"

#include <algorithm>

#include "crdt/ids.h"
#include "crdt/path.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) return {};
  auto s = m->as_string();
  return s ? std::string(*s) : std::string();
}

}  // namespace

std::string user_doc_id(const std::string& user_id) { return ids::derived_uuid(user_id, "user"); }

UserView user_doc_entries(const DocState& state) {
  UserView view;
  view.id = state.doc;
  std::vector<std::pair<std::string, std::string>> favs;  // (k, page id)
  for (auto& [id, v] : path::entries_under(state.reg, "fav")) {
    if (!v.is_object()) continue;
    const json::Value* k = v.find("k");
    if (k && k->is_string()) favs.emplace_back(std::string(*k->as_string()), id);
  }
  std::sort(favs.begin(), favs.end());
  for (auto& [k, id] : favs) view.favorites.push_back(id);
  for (auto& [key, v] : path::entries_under(state.reg, "pref")) view.prefs.emplace(key, v);
  for (auto& [id, v] : path::entries_under(state.reg, "search")) {
    if (!v.is_object()) continue;
    view.searches.push_back(SavedSearch{id, text_member(v, "name"), text_member(v, "query"), text_member(v, "k")});
  }
  std::sort(view.searches.begin(), view.searches.end(),
            [](const SavedSearch& a, const SavedSearch& b) { return std::tie(a.k, a.id) < std::tie(b.k, b.id); });
  return view;
}

UserView Repo::user_doc() {
  if (user_view) return *user_view;
  const std::string id = user_doc_id(user_id);
  UserView view;
  if (auto it = open_docs.find(id); it != open_docs.end()) {
    view = user_doc_entries(it->second.editor.state);
  } else if (auto loaded = load_doc(id); loaded && *loaded) {
    view = user_doc_entries(**loaded);
    cache_doc(id, std::move(**loaded));
  }
  user_view = view;
  return view;
}

}  // namespace plumwick::repo
