// The link arguments of a start or of a second start: the "--link" file that
// another suite application left for this one, and the arguments that become
// "external" events for the interface ("--search", "--new-page", links of
// this application and invitation links).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json.h"

namespace plumwick::desktop {

struct CommandLineLinks {
  // The path after the first "--link" (or in "--link=PATH"), when any.
  std::optional<std::string> link_file;
  // The payloads of the "external" events, in argument order.
  std::vector<json::Value> events;
};

// Reads the argument list (program path first).
CommandLineLinks read_command_line(const std::vector<std::string>& args);

}  // namespace plumwick::desktop
