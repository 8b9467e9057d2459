// The tray icon of a desktop session with a StatusNotifier host (the
// freedesktop tray protocol), drawn through the application indicator
// library on the GTK loop of the native window.
#pragma once

#include <memory>

#include "desktop/tray/tray.h"

namespace plumwick::desktop::tray {

// Null when the native window's GTK loop is not running (`window_loop`), or
// there is no session bus or no indicator host on it. Build it and its menu
// on the main thread.
std::unique_ptr<TrayHost> indicator_tray(bool window_loop);

}  // namespace plumwick::desktop::tray
