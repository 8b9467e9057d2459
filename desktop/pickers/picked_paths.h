// The paths the user chose in a file dialog, and the rule every command that
// takes a path from the interface applies: a path is accepted only when a
// dialog answered it recently, or when it lies inside the data folder. A
// script running in the interface thus cannot make the program read or write
// a file the user never chose.
//
//   auto path = PW_TRY(st.picked_paths().accept(PW_TRY(c.args.text("dest"))));
//
// `pick_paths` remembers every answer; an answer stays good for ten minutes
// (the most recent 256 paths are kept). Paths are compared after making them
// lexically normal, so "/a/./b" is "/a/b"; the data-folder test resolves
// symbolic links first, so a link inside the data folder cannot lead out.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop {

class WaitClock;

namespace pickers {

inline constexpr std::chrono::minutes kPickedPathLifetime{10};
inline constexpr std::size_t kPickedPathCapacity = 256;

class PickedPaths {
 public:
  // `clock` empty: the system's steady clock.
  explicit PickedPaths(std::filesystem::path data_dir, std::shared_ptr<WaitClock> clock = {});

  // Remembers one dialog's answer.
  void remember(const std::vector<std::filesystem::path>& paths);
  // The path to use, or "path not picked PATH".
  Result<std::filesystem::path> accept(std::string_view path) const;
  // The same for several paths (the first refused one fails them all).
  Result<std::vector<std::filesystem::path>> accept_all(const std::vector<std::string>& paths) const;

 private:
  struct Entry {
    std::string path;  // lexically normal, absolute
    std::chrono::steady_clock::time_point at;
  };
  std::chrono::steady_clock::time_point now() const;
  bool inside_data_dir(const std::filesystem::path& path) const;

  std::filesystem::path data_dir_;
  std::shared_ptr<WaitClock> clock_;
  mutable std::mutex mu_;
  std::deque<Entry> entries_;
};

// An absolute path made lexically normal, without a trailing separator.
std::string normal_path(const std::filesystem::path& path);

}  // namespace pickers
}  // namespace plumwick::desktop
