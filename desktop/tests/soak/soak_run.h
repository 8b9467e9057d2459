// What every soak reads from its environment and leaves behind: how long it
// runs (PLUMWICK_SOAK, seconds; 180 when not a number), its seed (printed;
// PLUMWICK_SOAK_SEED replays one as far as timing allows), and after a
// failure the processes' logs and the server's state file, copied into the
// folder PLUMWICK_SOAK_LOGS names, when set.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plumwick::desktop::soak {

// Seconds of random work; nothing when PLUMWICK_SOAK is not set.
inline std::optional<int> seconds() {
  const char* soak = std::getenv("PLUMWICK_SOAK");
  if (!soak) return std::nullopt;
  return std::atoi(soak) > 0 ? std::atoi(soak) : 180;
}

// The seed of this run, printed so that a failure can be replayed.
inline unsigned seed() {
  const char* replay = std::getenv("PLUMWICK_SOAK_SEED");
  const unsigned s = replay ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  std::cout << "seed " << s << std::endl;
  return s;
}

// Copies each data folder's log (as NAME.log) and the server's state file
// into the PLUMWICK_SOAK_LOGS folder, when it is set.
inline void keep_logs(const std::vector<std::pair<std::string, std::filesystem::path>>& data_dirs,
                      const std::filesystem::path& server_db) {
  const char* keep = std::getenv("PLUMWICK_SOAK_LOGS");
  if (!keep) return;
  const std::filesystem::path to(keep);
  std::error_code ec;
  for (const auto& [name, dir] : data_dirs)
    std::filesystem::copy_file(dir / "plumwick.log", to / (name + ".log"),
                               std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::copy_file(server_db, to / "server.db", std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace plumwick::desktop::soak
