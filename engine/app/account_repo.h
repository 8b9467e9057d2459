// An account folder and its local key lead to the account's open repository.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"
#include "engine/app/local_key.h"
#include "engine/repo/hooks.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::app {

// Creates the folder, gets or makes its local key and opens the workspace.
// A key failure reads "llave local: CAUSE" and keeps the key error's code
// (local_key::kNoAnswer, kGone, kBadRef), so callers can tell a keyring that
// does not answer from a key that is gone.
Result<std::unique_ptr<repo::Repo>> open_account_repo(const std::filesystem::path& folder,
                                                      const std::string& personal_space_name, KeyStore& keys,
                                                      repo::RepoHooks hooks = {});

}  // namespace plumwick::app
