// A child process for tests that start real programs: its standard output
// is read line by line, its standard error kept for the end, and it is
// killed and reaped when the object goes (or when the test process dies
// first, so a crashed test leaves nothing running).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plumwick::desktop::testing {

class Process {
 public:
  // Starts `program` with `args`; `env` replaces or adds variables
  // ("NAME=value") to this process's environment, from which `drop_prefix`
  // variables are left out first (when not empty).
  Process(const std::filesystem::path& program, std::vector<std::string> args, const std::vector<std::string>& env,
          std::string_view drop_prefix = {});
  // The application executable on its own data folder (no keyring, no
  // display, a suite-link folder of its own).
  Process(std::vector<std::string> args, const std::filesystem::path& data_dir,
          const std::vector<std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output, waiting up to `timeout_ms`.
  std::optional<std::string> line(int timeout_ms = 10'000);
  // What the program wrote to standard error so far (or until it closed it).
  std::string stderr_text();
  // The exit code, waiting up to `timeout_ms` (-1 on a time-out or a signal).
  int wait(int timeout_ms = 10'000);
  void signal(int sig);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string buffered_;
};

}  // namespace plumwick::desktop::testing
