// The update service: checks the signed feed, keeps the current UpdateState
// (every change calls the change hook, which raises the interface's "update"
// event), downloads the package of this copy into DATA/"updates" while
// checking its signed size and SHA-256, and runs the daily check.
//
// Checks and downloads are blocking calls, made from background tasks. Any
// number of checks may run at once (the last state wins); downloads are
// serialised, and `download_and_install` keeps the verified file from being
// touched by another download until the installer has been handed its path.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/update/build_info.h"
#include "engine/update/feed.h"
#include "engine/update/http_client.h"
#include "engine/update/state.h"

namespace plumwick::update {

struct UpdaterOptions {
  std::filesystem::path data_dir;
  std::string version = std::string(app_version());
  std::optional<std::string> install_kind;
  std::function<void()> on_change;  // called after each state change, outside the state lock
  // Empty: libcurl.
  std::shared_ptr<HttpClient> http;
  // Empty: the built-in key. Only code can pass others (tests sign their own
  // feeds); no setting or environment variable reaches this.
  std::vector<FeedKey> trusted_keys;
  // Empty: `feed_url()`.
  std::optional<std::string> feed_address;
};

class Updater {
 public:
  static std::shared_ptr<Updater> create(std::filesystem::path data_dir, std::string version,
                                         std::optional<std::string> install_kind, std::function<void()> on_change);
  static std::shared_ptr<Updater> create(UpdaterOptions options);

  UpdateState state() const;
  void set_state(UpdateState state);
  std::optional<UpdateManifest> latest_manifest() const;
  // The address a check requests.
  const std::string& channel_url() const { return feed_address_; }
  const std::optional<std::string>& install_kind() const { return install_kind_; }
  const std::string& version() const { return version_; }
  std::filesystem::path updates_dir() const { return data_dir_ / "updates"; }

  // Never an error: a failure becomes (and returns) the failed state. The
  // manifest is kept only when it offers a version newer than this one.
  UpdateState check(std::string_view lang);
  // The full path of the verified package of a newer version.
  Result<std::string> download();
  // From the state "available" only: downloads and verifies, then calls
  // `install` with the verified path while no other download can replace the
  // file. A failed download goes back to "available".
  Result<void> download_and_install(const std::function<Result<void>(const std::string& path)>& install);

  explicit Updater(UpdaterOptions options);

 private:
  Result<std::string> download_locked();

  std::filesystem::path data_dir_;
  std::string version_;
  std::optional<std::string> install_kind_;
  std::function<void()> on_change_;
  std::shared_ptr<HttpClient> http_;
  std::vector<FeedKey> keys_;
  std::string feed_address_;

  mutable std::mutex state_mu_;
  UpdateState state_ = Idle{};
  mutable std::mutex manifest_mu_;
  std::optional<UpdateManifest> manifest_;
  std::mutex download_mu_;
};

inline constexpr std::chrono::milliseconds kProgressInterval{300};

// The file name a package address is saved under: the address cut before
// its first "?", then the text after its last "/", every character but ASCII letters, digits,
// ".", "-" and "_" replaced by "_". A name that would not be a file name
// ("", ".", "..") becomes "package".
std::string download_file_name(std::string_view url);

// What the daily task needs from the application.
struct DailyCheckHooks {
  std::function<bool()> auto_updates;     // the setting "autoUpdates" (absent: true)
  std::function<std::string()> language;  // the setting "language" (absent: "en")
  // Waits; false when the application is shutting down.
  std::function<bool(std::chrono::seconds)> wait;
};

// Waits 60 s, then checks (when "autoUpdates" allows it) every 86,400 s, each
// wait starting when the check has ended. Returns when `wait` answers false.
void daily_check(Updater& updater, const DailyCheckHooks& hooks);

}  // namespace plumwick::update
