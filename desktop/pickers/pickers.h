// Where file dialogs start, and safe file names.
//
// A dialog starts in a folder chosen by its purpose: "attach" in the folder
// of the last attachment pick (remembered in "pickers.json" in the data
// folder), "documents" in Documents, "picture" in Pictures, anything else in
// Downloads; every failed lookup falls back, ending in ".". The known
// folders come from a `KnownFolders` lookup: on Linux the XDG user
// directories.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plumwick::desktop::pickers {

enum class KnownFolder { pictures, downloads, documents, home };

// None when the system names no such folder.
using KnownFolders = std::function<std::optional<std::filesystem::path>(KnownFolder)>;

// The XDG user directories ("user-dirs.dirs" under $XDG_CONFIG_HOME, else
// ~/.config) and $HOME.
KnownFolders xdg_known_folders();

struct Pickers {
  std::filesystem::path data_dir;
  KnownFolders folders;
};

std::filesystem::path last_dir(const Pickers& p, std::string_view purpose);
// Remembers the parent folder of `chosen`; failures are ignored.
void save_last_dir(const Pickers& p, const std::filesystem::path& chosen);
std::filesystem::path pictures_dir(const Pickers& p);
std::filesystem::path downloads_dir(const Pickers& p);

// Every character but ASCII letters, digits, ".", "-" and "_" becomes "_".
std::string download_file_name(std::string_view name);
// / \ : * ? " < > |, control characters (below U+0020 and U+007F..U+009F)
// and bytes that are not UTF-8 become "_".
std::string attachment_file_name(std::string_view name);

}  // namespace plumwick::desktop::pickers
