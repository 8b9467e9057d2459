// The account's per-user document (favourites, preferences, saved searches)
// and its cached read form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crdt/doc_state.h"
#include "crdt/json.h"

namespace plumwick::repo {

struct SavedSearch {
  std::string id, name, query, k;
  bool operator==(const SavedSearch&) const = default;
};

struct UserView {
  std::string id;                  // empty when the document was not loaded
  std::vector<std::string> favorites;
  std::map<std::string, json::Value> prefs;
  std::vector<SavedSearch> searches;
};

// Reads the favourites, preferences and saved searches of a per-user document.
UserView user_doc_entries(const DocState& state);
// The id of the per-user document of `user_id`.
std::string user_doc_id(const std::string& user_id);

}  // namespace plumwick::repo
