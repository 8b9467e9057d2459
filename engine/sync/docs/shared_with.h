// Document ids narrowed to those shared with one user, and the conversion
// of a cryptographic failure into the sync side's integrity error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/error.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {

// The ids (in input order, repeats judged each time) that have a share row
// naming `user_id`, whatever its role. The caller holds the repository
// lock for the whole call; a document whose rows cannot be read counts as
// not shared.
std::vector<std::string> shared_with_user(std::vector<std::string> doc_ids, repo::Repo& repo,
                                          std::string_view user_id);

// "tampered", with the failure's text ("bad signature: …") as its message.
transport::SyncError from_crypto(const crypto::CryptoError& e);

}  // namespace plumwick::sync
