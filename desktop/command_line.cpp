#include "desktop/command_line.h"

#include <string_view>

#include "desktop/version.h"

namespace plumwick::desktop {

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-V" || a == "--version")
      cl.version = true;
    else
      cl.rest.emplace_back(a);
  }
  return cl;
}

std::string version_text() { return std::string(kProductName) + " " + kVersion; }

}  // namespace plumwick::desktop
