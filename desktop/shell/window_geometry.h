// Where the main window opens and what of its geometry is remembered.
//
// The settings entry "window" (bridge::WinState) holds the last position and
// size in logical pixels and whether the window was maximised. A saved size
// under 600 × 400, or none, opens the window at 1280 × 840 in the centre of
// the screen; without a saved state it opens maximised on a monitor smaller
// than 1400 × 900. The window is never smaller than 820 × 520 and is kept on
// the work area of its monitor (a monitor may have gone since the last run).
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/json/records.h"

namespace plumwick::app {
class AppEnv;
}

namespace plumwick::desktop {

class ShellHost;

namespace shell {

inline constexpr int kMinWidth = 820;
inline constexpr int kMinHeight = 520;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The content size that keeps a window whose frame adds `frame_w` × `frame_h`
// (borders drawn by the window itself) inside `area`: `content` unchanged when
// the whole already fits, else shrunk (never under the minimum) and moved so
// that the frame starts at the area's corner.
Rect fit_with_frame(Rect content, int frame_w, int frame_h, Rect area);

struct Placement {
  Rect rect;
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

// The saved state under "window", when there is a readable one.
std::optional<bridge::WinState> saved_window_state(const json::Object& settings);

// `monitor` is the whole monitor the window opens on (the one holding the
// saved position, else the primary one), `workarea` its part free of panels.
Placement initial_placement(const std::optional<bridge::WinState>& saved, Rect monitor, Rect workarea);

// At least the minimum size, at most the area (never under the minimum), and
// moved so that it lies inside the area as far as its size allows.
Rect clamp_to_area(Rect r, Rect area);

// The geometry of a window as the settings keep it.
bridge::WinState to_win_state(Rect normal, bool maximized);

}  // namespace shell

// Writes the shell's window geometry under "window" and saves the settings;
// a shell without a window, or a failed write, changes nothing.
void save_window_state(app::AppEnv& env, const ShellHost& shell);

}  // namespace plumwick::desktop
