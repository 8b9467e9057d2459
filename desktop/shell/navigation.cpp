/*
 * Sorts each address by origin first, then by scheme and user gesture; the two policies differ
 * only in what they answer for the application's own origin.
 */
#include "desktop/shell/navigation.h"

namespace plumwick::desktop::shell {
namespace {

bool same_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  // A shared prefix is not enough: an origin ending in ":80" also begins an address on ":8080",
  // where the next character, '8', rules it out.
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

Navigation outside(std::string_view uri, bool user_gesture) {
  const bool external = uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
  return external && user_gesture ? Navigation::open_outside : Navigation::refuse;
}

}  // namespace

Navigation navigation_policy(std::string_view uri, std::string_view origin, bool user_gesture) {
  if (same_origin(uri, origin)) return Navigation::allow;
  return outside(uri, user_gesture);
}

Navigation new_window_policy(std::string_view uri, std::string_view origin, bool user_gesture) {
  if (same_origin(uri, origin)) return Navigation::refuse;
  return outside(uri, user_gesture);
}

}  // namespace plumwick::desktop::shell
