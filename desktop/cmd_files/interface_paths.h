// Paths that the interface hands to a command. A script in the interface must
// not read or write any file it names, so a path is used only when the user
// chose it in a recent file dialog (the pickers answer the check) or when it
// lies inside the data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop {

class AppState;

// Answers whether the user chose this path (or, for a new file, its folder)
// in a recent dialog.
using PickedPathCheck = std::function<bool(const std::filesystem::path&)>;
// Installs the dialogs' check (none: only the data folder is accepted).
void set_picked_path_check(PickedPathCheck check);

// The path in its absolute, symlink-free form, or "path not chosen by the
// user" when it may not be used.
Result<std::filesystem::path> accept_interface_path(AppState& st, std::string_view path);

}  // namespace plumwick::desktop
