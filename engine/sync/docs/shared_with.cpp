/*
 * Filters document ids by querying the share rows of each, and wraps the display text of a
 * cryptographic error in an integrity error.
 */
#include "engine/sync/docs/shared_with.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"

namespace plumwick::sync {

std::vector<std::string> shared_with_user(std::vector<std::string> doc_ids, repo::Repo& repo,
                                          std::string_view user_id) {
  std::vector<std::string> kept;
  for (std::string& id : doc_ids) {
    // A flag, so that an id with several rows for the user is kept once for its place in the
    // input.
    bool shared = false;
    for (const store::DocShareRow& row : repo::rows::query_doc_shares(repo, store::ShareScope::document, id))
      if (row.user_id == user_id) shared = true;
    if (shared) kept.push_back(std::move(id));
  }
  return kept;
}

transport::SyncError from_crypto(const crypto::CryptoError& e) { return transport::SyncError::integrity(e.display()); }

}  // namespace plumwick::sync
