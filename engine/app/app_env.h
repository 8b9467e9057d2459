// The application environment: the data folder and the settings record
// behind one lock (the settings lock). The in-memory record is the
// authority; every change is saved at once, and a failed save keeps the
// change in memory for the next one. Hold the lock for nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "engine/app/app_file.h"

namespace plumwick::app {

class AppEnv {
 public:
  // Creates DATA/"accounts" (and the data folder) and loads "app.json".
  static Result<std::unique_ptr<AppEnv>> open(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // DATA/"accounts"/ID, for a well-formed account id only.
  Result<std::filesystem::path> account_dir(std::string_view id) const;

  AppFile snapshot() const;
  // Applies `change` under the lock and saves; returns the record as it stands.
  Result<AppFile> update(const std::function<void(AppFile&)>& change);

  // A new account folder and entry (active when none is); `now_ms` is its creation time.
  Result<AccountEntry> add_account(std::string origin, int64_t now_ms);
  // Moves the folder to DATA/"removed"/"ID-NOWMS" and drops the entry.
  Result<void> remove_account(std::string_view id, int64_t now_ms);
  void purge_removed(int64_t now_ms) const;

 private:
  AppEnv(std::filesystem::path data_dir, AppFile file)
      : data_dir_(std::move(data_dir)), file_(std::move(file)) {}

  const std::filesystem::path data_dir_;
  mutable std::mutex mu_;
  AppFile file_;
};

}  // namespace plumwick::app
