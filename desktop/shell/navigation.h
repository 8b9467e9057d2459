// What the main window's web view may load. Only the application's own
// origin stays in the window; a link the user followed to the web or to a
// mail address goes to the system's handler instead (with the rules of the
// command open_link), and everything else is refused. New windows are never
// opened.
#pragma once

#include <string_view>

namespace plumwick::desktop::shell {

enum class Navigation { allow, open_outside, refuse };

// `origin` is "http://127.0.0.1:PORT". `user_gesture`: the user clicked or
// typed to start it (a script alone never opens anything outside).
Navigation navigation_policy(std::string_view uri, std::string_view origin, bool user_gesture);
// The application's own pages never open a second window.
Navigation new_window_policy(std::string_view uri, std::string_view origin, bool user_gesture);

}  // namespace plumwick::desktop::shell
