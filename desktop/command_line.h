// The executable's command line.
//
// Whole arguments match exactly, anywhere in the list. "-V"/"--version" wins
// over everything; then the first of --update-now, --download-update,
// --check-update found selects a console update mode. "--link X" and
// "--plum-activation-token=T" go to the set-up step's link handling (the whole
// list is kept in `args`). "--serve" only serves the loopback shell (no
// browser is opened); "--port N" fixes its port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumwick::desktop {

enum class UpdateMode { none, update_now, download_only, check_only };

struct CommandLine {
  std::vector<std::string> args;  // the full list, program path included
  bool version = false;
  UpdateMode update_mode = UpdateMode::none;
  bool serve = false;
  std::optional<uint16_t> port;
  std::string port_error;  // set when --port has no usable number

  // The argument after "--link", if any.
  std::optional<std::string> link() const;
  // The text after "--plum-activation-token=", if any. Never log it.
  std::optional<std::string> activation_token() const;
};

CommandLine parse_command_line(int argc, const char* const* argv);
CommandLine parse_command_line(std::vector<std::string> args);

// "Plumwick 1.0.12"
std::string version_text();

}  // namespace plumwick::desktop
