// The account's per-user document (favourites, preferences, saved searches):
// its id. Its entries read as crdt's `UserEntries` (`meta::user_doc_entries`),
// which `Repo::user_doc` caches.
#pragma once

#include <string>

#include "crdt/page/space_doc.h"

namespace plumwick::repo {

// The id of the per-user document of `user_id`.
std::string user_doc_id(const std::string& user_id);

}  // namespace plumwick::repo
