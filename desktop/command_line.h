// The executable's command line.
#pragma once

#include <string>
#include <vector>

namespace plumwick::desktop {

struct CommandLine {
  bool version = false;  // -V or --version
  std::vector<std::string> rest;
};

CommandLine parse_command_line(int argc, const char* const* argv);

// "Plumwick 1.0.12"
std::string version_text();

}  // namespace plumwick::desktop
