// A temporary folder for a test, removed with everything in it when the
// object goes out of scope.
#pragma once

#include <filesystem>
#include <string_view>

namespace plumwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder (the file itself is not created).
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace plumwick::testing
