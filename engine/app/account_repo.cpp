/*
 * Prepares an account folder, obtains its local key and opens the repository with both. The folder
 * comes first because the key step works on it, and a failure at either step returns before the
 * repository is touched.
 */
#include "engine/app/account_repo.h"

#include <system_error>

#include "engine/app/data_dir.h"
#include "engine/database/projection.h"
#include "engine/repo/repo.h"

namespace plumwick::app {

Result<std::unique_ptr<repo::Repo>> open_account_repo(const std::filesystem::path& folder,
                                                      const std::string& personal_space_name, KeyStore& keys,
                                                      repo::RepoHooks hooks) {
  PW_TRY(ensure_private_dir(folder));
  auto key = local_key::get_or_create(folder, keys);
  if (!key) return err_code(key.error().code, "llave local: " + key.error().message);
  // A projection supplied by the caller is kept.
  if (!hooks.database) hooks.database = db::make_projection();
  return repo::Repo::open(folder, *key, personal_space_name, std::move(hooks));
}

}  // namespace plumwick::app
