// How this copy of the application was installed, which picks its package in
// the update feed. On Linux only an AppImage replaces itself; other kinds are
// told how to install the package by hand.
#pragma once

#include <optional>
#include <string>

namespace plumwick::update {

struct InstallProbe {
  bool msix = false;
  bool windows = false;
  bool uninstaller_beside = false;  // "uninstall.exe" next to the executable
  bool appimage = false;
  bool flatpak = false;
  std::string declared{};  // a kind the build declares
  bool deb = false;
  bool rpm = false;
};

// First rule that applies: msix, nsis (Windows with an uninstaller; Windows
// without one is portable), appimage, flatpak, a declared flatpak/rpm/deb/
// appimage, deb, rpm; none for a portable copy.
std::optional<std::string> install_kind_name(const InstallProbe& probe);

// The probe of the running copy: APPIMAGE set to the running file, inside
// Flatpak, the build's declared kind, or the executable listed by dpkg or
// installed under /usr on an RPM system.
InstallProbe probe_running_copy();
std::optional<std::string> detect_install_kind();

}  // namespace plumwick::update
