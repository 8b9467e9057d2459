/*
 * Turns the argument list into a CommandLine: exact flags first, then the port, while the link and
 * the activation token are looked up on demand from the kept list. Index 0 is the program path, so
 * each search skips it.
 */
#include "desktop/command_line.h"

#include <algorithm>
#include <string_view>

#include "desktop/base/version.h"

namespace plumwick::desktop {

namespace {
constexpr std::string_view kActivationPrefix = "--plum-activation-token=";

// The five-character cap keeps v at 99999 or less, so it cannot overflow. "00080" gives 80;
// "65536", "0" and "+80" give none.
std::optional<uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}
}  // namespace

CommandLine parse_command_line(std::vector<std::string> args) {
  CommandLine cl;
  cl.args = std::move(args);
  auto has = [&](std::string_view flag) {
    return std::find(cl.args.begin() + (cl.args.empty() ? 0 : 1), cl.args.end(), flag) != cl.args.end();
  };
  cl.version = has("-V") || has("--version");
  if (has("--update-now"))
    cl.update_mode = UpdateMode::update_now;
  else if (has("--download-update"))
    cl.update_mode = UpdateMode::download_only;
  else if (has("--check-update"))
    cl.update_mode = UpdateMode::check_only;
  cl.serve = has("--serve");
  // The last --port decides, and i does not skip over the value: "--port --port 80" first records
  // an error, then sets 80 and clears it.
  for (size_t i = 1; i < cl.args.size(); ++i) {
    if (cl.args[i] != "--port") continue;
    auto port = i + 1 < cl.args.size() ? parse_port(cl.args[i + 1]) : std::nullopt;
    if (port) {
      cl.port = port;
      cl.port_error.clear();
    } else {
      cl.port.reset();
      cl.port_error = "--port necesita un número de puerto entre 1 y 65535";
    }
  }
  return cl;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_command_line(std::move(args));
}

std::optional<std::string> CommandLine::link() const {
  // A trailing --link has nothing after it and gives none; otherwise the next argument is taken,
  // even if it looks like a flag.
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--link") return args[i + 1];
  return std::nullopt;
}

std::optional<std::string> CommandLine::activation_token() const {
  for (size_t i = 1; i < args.size(); ++i)
    if (std::string_view(args[i]).starts_with(kActivationPrefix))
      return args[i].substr(kActivationPrefix.size());
  return std::nullopt;
}

std::string version_text() { return std::string(kProductName) + " " + kVersion; }

}  // namespace plumwick::desktop
