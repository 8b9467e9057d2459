/*
 * Keeps the settings record in step with the account folders on disk. Changes run under the mutex
 * and are saved before it is released, while folders are created or moved before the lock is
 * taken, so a failure there leaves the record as it was.
 */
#include "engine/app/app_env.h"

#include <system_error>

#include "engine/app/data_dir.h"

namespace plumwick::app {
namespace fs = std::filesystem;

namespace {
Error io_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return Error(std::string(what) + " " + p.string() + ": " + ec.message());
}
}  // namespace

Result<std::unique_ptr<AppEnv>> AppEnv::open(fs::path data_dir) {
  PW_TRY(ensure_private_dir(data_dir));
  PW_TRY(ensure_private_dir(data_dir / "accounts"));
  AppFile file = PW_TRY(AppFile::load(data_dir));
  return std::unique_ptr<AppEnv>(new AppEnv(std::move(data_dir), std::move(file)));
}

Result<fs::path> AppEnv::account_dir(std::string_view id) const {
  // The check keeps separators and ".." out of the path built from the id.
  if (!is_account_id(id)) return err("id de cuenta no válido");
  return data_dir_ / "accounts" / std::string(id);
}

AppFile AppEnv::snapshot() const {
  std::lock_guard lock(mu_);
  return file_;
}

Result<AppFile> AppEnv::update(const std::function<void(AppFile&)>& change) {
  std::lock_guard lock(mu_);
  // The callback runs with the mutex held, so it must not call back into this object's locking
  // methods.
  change(file_);
  PW_TRY(file_.save(data_dir_));
  return file_;
}

Result<AccountEntry> AppEnv::add_account(std::string origin, int64_t now_ms) {
  AccountEntry entry = AccountEntry::make(std::move(origin), now_ms < 0 ? 0 : now_ms, 0);
  fs::path dir = PW_TRY(account_dir(entry.id));
  PW_TRY(ensure_private_dir(dir));
  std::lock_guard lock(mu_);
  // Replaces the provisional colour from make, since the count is only reliable under the lock.
  // With 9 accounts present, 9 % 8 picks index 1.
  entry.color = kAccountColors[file_.accounts.size() % 8];
  file_.accounts.push_back(entry);
  if (!file_.active) file_.active = entry.id;
  PW_TRY(file_.save(data_dir_));
  return entry;
}

Result<void> AppEnv::remove_account(std::string_view id, int64_t now_ms) {
  fs::path source = PW_TRY(account_dir(id));
  fs::path removed = data_dir_ / "removed";
  fs::path target = removed / (std::string(id) + "-" + std::to_string(now_ms));
  std::error_code ec;
  fs::create_directories(removed, ec);
  if (ec) return std::unexpected(io_error("no se pudo crear", removed, ec));
  // A folder that is already gone is no error: the entry is still dropped. symlink_status looks at
  // a link itself, so a dangling one is moved too.
  if (fs::exists(fs::symlink_status(source, ec))) {
    fs::rename(source, target, ec);
    if (ec) return std::unexpected(io_error("no se pudo mover", source, ec));
  }
  std::lock_guard lock(mu_);
  file_.remove_entry(id);
  PW_TRY(file_.save(data_dir_));
  return {};
}

void AppEnv::purge_removed(int64_t now_ms) const { app::purge_removed(data_dir_, now_ms); }

}  // namespace plumwick::app
