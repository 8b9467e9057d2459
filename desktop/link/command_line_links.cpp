/*
 * Walks the arguments twice: the first pass settles the link file and stops at the first match,
 * and the second turns the other arguments into events. The second pass keeps no path; it only has
 * to recognise each "--link" form so that it can step over it.
 */
#include "desktop/link/command_line_links.h"

namespace plumwick::desktop {

CommandLineLinks read_command_line(const std::vector<std::string>& args) {
  CommandLineLinks out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--link" && i + 1 < args.size()) {
      out.link_file = args[i + 1];
      break;
    }
    if (args[i].starts_with("--link=")) {
      // "--link=" is 7 characters long, so "--link=/tmp/a" gives "/tmp/a".
      out.link_file = args[i].substr(7);
      break;
    }
  }
  bool link_value = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("--plum-activation-token=")) continue;
    // The argument after "--link" is a path, so it is dropped here before a value such as "/x/i/y"
    // could match the link test below.
    if (link_value) {
      link_value = false;
      continue;
    }
    if (a == "--link") {
      link_value = true;
    } else if (a.starts_with("--link=")) {
      continue;
    } else if (a == "--search") {
      out.events.emplace_back(json::Object{{"action", "search"}});
    } else if (a == "--new-page") {
      out.events.emplace_back(json::Object{{"action", "newPage"}});
    } else if (a.starts_with("plumwick:") || a.find("/i/") != std::string::npos ||
               a.find("/i#") != std::string::npos) {
      out.events.emplace_back(json::Object{{"action", "link"}, {"text", a}});
    }
  }
  return out;
}

}  // namespace plumwick::desktop
