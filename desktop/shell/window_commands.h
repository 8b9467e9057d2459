// The window plugin commands of the interface's title bar
// ("plugin:window|minimize" with {label: "main"}, ...). The shell checks
// every plugin call against the grant table (desktop/permissions.h) before
// anything runs; the window operations then run on the window's own thread.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/shell/shell_host.h"

namespace plumwick::desktop::shell {

enum class WindowOp { minimize, toggle_maximize, close, is_maximized, start_dragging, show, hide, set_focus };

// The native window as the plugin commands see it. `done` answers the call
// (null, or a boolean for is_maximized).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void window_op(WindowOp op, Responder done) = 0;
};

// "plugin:window|NAME" -> the operation, for the names served here.
std::optional<WindowOp> window_op_named(std::string_view command);

// Serves one call when it is a plugin command: refused ones are rejected with
// "Command KEY not allowed by ACL"; a window command for another label than
// "main" or without a window is rejected too. Returns false for what it does
// not serve (application commands, plugin commands without a body here),
// leaving the call untouched.
bool serve_plugin_call(Invocation& call, WindowControl* window);

}  // namespace plumwick::desktop::shell
