/*
 * Gathers facts about the running Linux copy from its environment and file system, then reduces
 * them to one install kind. Keeping the decision apart from the probing lets install_kind_name be
 * called with any made-up probe.
 */
#include "engine/update/install_kind.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "engine/app/env.h"
#include "engine/update/build_info.h"

namespace plumwick::update {
namespace fs = std::filesystem;

// The order settles overlaps: an AppImage on a Debian system stays "appimage" even if deb is also
// set.
std::optional<std::string> install_kind_name(const InstallProbe& p) {
  if (p.msix) return "msix";
  if (p.windows) return p.uninstaller_beside ? std::optional<std::string>("nsis") : std::nullopt;
  if (p.appimage) return "appimage";
  if (p.flatpak) return "flatpak";
  if (p.declared == "flatpak" || p.declared == "rpm" || p.declared == "deb" || p.declared == "appimage")
    return p.declared;
  if (p.deb) return "deb";
  if (p.rpm) return "rpm";
  return std::nullopt;
}

namespace {

// Needs a whole line equal to the executable's path. A missing dpkg folder gives an empty
// iteration and so false.
bool listed_by_dpkg(const fs::path& exe) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info", ec)) {
    if (entry.path().extension() != ".list") continue;
    const auto stem = entry.path().stem().string();
    if (stem.rfind("plumwick", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line == exe.string()) return true;
  }
  return false;
}

}  // namespace

// Leaves msix and windows at false. Failed file checks count as "no" through the error code.
InstallProbe probe_running_copy() {
  InstallProbe p;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (auto image = app::env_text("APPIMAGE"); image && !image->empty()) p.appimage = fs::is_regular_file(*image, ec);
  p.flatpak = app::env_text("FLATPAK_ID").has_value() || fs::exists("/.flatpak-info", ec);
  p.declared = std::string(declared_install_kind());
  if (!exe.empty() && exe.string().rfind("/usr/", 0) == 0) {
    p.deb = listed_by_dpkg(exe);
    // An RPM database alone proves little, so it counts only under /usr and when dpkg does not
    // list the executable.
    p.rpm = !p.deb && (fs::exists("/var/lib/rpm", ec) || fs::exists("/usr/lib/sysimage/rpm", ec));
  }
  return p;
}

std::optional<std::string> detect_install_kind() { return install_kind_name(probe_running_copy()); }

}  // namespace plumwick::update
