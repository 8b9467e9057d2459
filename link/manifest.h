// Manifests and the link folder.
//
// The suite's applications find each other through files: each publishes a
// manifest "ID.json" into the folder "apps" of the link folder that all the
// suite's applications of the user share. An application counts as
// installed when its manifest is valid and names a program file that exists.
//
// The link folder is $QUORVEX_LINK_DIR when set; otherwise
// $LOCALAPPDATA/QuorvexSystems when LOCALAPPDATA is set (the other
// platform's layout, kept for tools that set it); otherwise, on Linux, the
// folder "QuorvexSystems" of the XDG data home ($XDG_DATA_HOME, else
// ~/.local/share). An empty variable counts as unset. Resolving it creates
// nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/message.h"

namespace plumwick::link {

struct Manifest {
  std::uint32_t v = 1;
  std::string app;
  std::string version;
  std::vector<std::string> actions;
  std::optional<std::string> dbus;
  std::optional<std::string> pipe;  // "quorvex-" + id
  std::string exe;
  std::vector<std::string> args;
  std::optional<std::string> scheme;

  bool operator==(const Manifest&) const = default;
};

inline constexpr std::size_t kMaxManifestBytes = 65'536;

std::optional<std::filesystem::path> link_dir();
std::optional<std::filesystem::path> apps_dir();

// This application's manifest for `id`: the row must exist and serve every
// action; the launch command is the Flatpak one (when running in a Flatpak
// and the row has a Flatpak id), $APPIMAGE, or the running program file.
LinkResult<Manifest> build_manifest(std::string_view id, std::string_view version,
                                    const std::vector<std::string>& actions);
// Writes the manifest into the apps folder ("sin carpeta de datos" without
// one); the path of the written file.
LinkResult<std::filesystem::path> publish_manifest(const Manifest& manifest);
// Replaces FOLDER/APP.json in one step (a temporary file, then a rename).
LinkResult<std::filesystem::path> write_manifest(const Manifest& manifest, const std::filesystem::path& folder);
// The manifest's file text: two-space indented JSON, no final line break.
std::string manifest_text(const Manifest& manifest);
// Reads and checks one manifest file (size, form, version, known app, file
// name equal to the app).
LinkResult<Manifest> read_manifest(const std::filesystem::path& path);
// The valid manifests in the folder whose program file exists, in table
// order (stable). Never fails: whatever cannot be read is left out.
std::vector<Manifest> installed_apps(const std::filesystem::path& folder);
// The installed manifest of the application `id`, read anew.
std::optional<Manifest> installed_for(std::string_view id);

}  // namespace plumwick::link
