// The tray icon of a desktop session with a StatusNotifier host (the
// freedesktop tray protocol), drawn through the application indicator
// library on the GTK loop of the native window.
#pragma once

#include <memory>

#include "desktop/tray/tray.h"

namespace plumwick::desktop::tray {

// Null when there is no native window's GTK loop, no session bus or no
// indicator host on it. Build it and its menu on the main thread.
std::unique_ptr<TrayHost> indicator_tray();

}  // namespace plumwick::desktop::tray
