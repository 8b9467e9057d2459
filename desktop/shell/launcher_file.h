// The page handed to the system browser in place of the interface's address.
//
// Every user of the machine can read a process's command line, so the
// address with its token never goes on one: the browser is given the path of
// a small HTML file, readable by this user only in a folder of this user
// only, that moves on to the address. The file is removed once the
// interface has connected, or when its holder goes away.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop::shell {

class LauncherFile {
 public:
  // Writes BASE/"plumwick-XXXXXX"/"open.html" (folder 0700, file 0600)
  // leading to URL.
  static Result<LauncherFile> write(const std::filesystem::path& base, std::string_view url);
  LauncherFile(LauncherFile&& other) noexcept;
  LauncherFile& operator=(LauncherFile&& other) noexcept;
  ~LauncherFile();  // removes the file and its folder

  const std::filesystem::path& path() const { return file_; }

 private:
  LauncherFile(std::filesystem::path folder, std::filesystem::path file);
  void remove();
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// $XDG_RUNTIME_DIR when it names an absolute folder, else DATA_DIR.
std::filesystem::path launcher_base(const std::filesystem::path& data_dir);

}  // namespace plumwick::desktop::shell
