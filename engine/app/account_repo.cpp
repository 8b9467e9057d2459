#include "engine/app/account_repo.h"

#include <system_error>

#include "engine/app/data_dir.h"
#include "engine/repo/repo.h"

namespace plumwick::app {

Result<std::unique_ptr<repo::Repo>> open_account_repo(const std::filesystem::path& folder,
                                                      const std::string& personal_space_name, KeyStore& keys,
                                                      repo::RepoHooks hooks) {
  if (!create_private_dirs(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(folder.string() + ": " + ec.message());
  }
  auto key = local_key::get_or_create(folder, keys);
  if (!key) return err_code(key.error().code, "llave local: " + key.error().message);
  return repo::Repo::open(folder, *key, personal_space_name, std::move(hooks));
}

}  // namespace plumwick::app
