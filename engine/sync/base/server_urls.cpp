/*
 * Filters the offered addresses down to those worth adding, leaving both input lists unchanged.
 */
#include "engine/sync/base/server_urls.h"

#include <algorithm>

namespace plumwick::transport {

std::vector<std::string> new_server_urls(const std::vector<std::string>& offered,
                                         const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const std::string& url : offered) {
    std::string_view u = url;
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    if (u.empty() || !u.starts_with("https://")) continue;
    if (std::ranges::find(known, u) != known.end() || std::ranges::find(out, u) != out.end()) continue;
    out.emplace_back(u);
  }
  return out;
}

}  // namespace plumwick::transport
