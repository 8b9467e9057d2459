// The application executable as a test drives it: started with `--serve` on
// a data folder of its own (its port is the one it prints), called over its
// loopback shell as the interface calls it, and quit or killed at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "desktop/testing/process.h"

namespace plumwick::desktop::testing {

// One command's answer: `ok` holds the value, else `err` the error value
// (an object {code, message} or a plain text).
struct Answer {
  bool ok = false;
  json::Value value;
  json::Value err;
  // The error's message (or the text itself) for a test's failure output.
  std::string error_text() const;
};

class AppProcess {
 public:
  // Starts the program on `data_dir`; empty when it did not print its
  // launch line within 20 s (its standard error is in `why`).
  static std::unique_ptr<AppProcess> start(const std::filesystem::path& data_dir,
                                           const std::vector<std::string>& env = {}, std::string* why = nullptr);

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The first local account (the one a first start makes).
  const std::string& account() const { return account_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // One command; "account" is added as the interface adds it, unless given.
  Answer call(const std::string& name, json::Object args = {});
  // The same for commands that must succeed: a failure is a test failure
  // (reported with the command's name) and gives null.
  json::Value ok(const std::string& name, json::Object args = {});

  // "quit", then the exit code; killed when it does not end in 10 s.
  int quit();
  Process& process() { return *process_; }

 private:
  std::unique_ptr<Process> process_;
  std::filesystem::path data_dir_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string account_;
};

// Calls `condition` every 50 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace plumwick::desktop::testing
