// The executable's console update modes (--check-update, --download-update,
// --update-now): the update service without a window, one line per step on
// standard output, and an exit code: 0 done or up to date, 2 a newer version
// with no package for this machine or one to install by hand, 3 a failure.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "engine/update/updater.h"

namespace plumwick::update::console {

enum class Mode { check, download, install };

// What a run uses; the defaults are the real ones (data folder, detected
// install kind, libcurl, built-in key, standard output, APPIMAGE).
struct Setup {
  UpdaterOptions updater;              // data_dir empty: the resolved data folder
  bool detect_kind = true;             // false: use updater.install_kind as given
  std::ostream* out = nullptr;         // null: std::cout
  std::optional<std::string> appimage; // none: the APPIMAGE variable
};

int run_update_mode(Mode mode);
int run_update_mode(Mode mode, Setup setup);

// Installs the verified package at `path` for the install kind, or says how
// to install it by hand. Only an AppImage replaces itself.
int install_downloaded(std::string_view kind, const std::string& path, std::ostream& out,
                       const std::optional<std::string>& appimage);

// Copies the package beside the AppImage (extension replaced by "new"),
// keeps the AppImage's permissions, and renames the copy over it.
Result<void> replace_appimage(const std::filesystem::path& package, const std::filesystem::path& appimage);

}  // namespace plumwick::update::console
