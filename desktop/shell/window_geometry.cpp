/*
 * Computes where the window opens from the saved state, the monitor and its work area, and turns
 * the live geometry back into that saved form. The rectangle functions are pure and touch no
 * window; only save_window_state writes settings.
 */
#include "desktop/shell/window_geometry.h"

#include <algorithm>

#include "common/log.h"
#include "desktop/base/logging.h"
#include "desktop/shell/shell_host.h"
#include "engine/app/app_env.h"

namespace plumwick::desktop {
namespace shell {

std::optional<bridge::WinState> saved_window_state(const json::Object& settings) {
  const json::Value* v = settings.find("window");
  if (!v) return std::nullopt;
  auto state = bridge::WinState::deserialize(*v);
  if (!state) return std::nullopt;
  return *state;
}

// Size is settled first because the position depends on it: in an area 1920 wide from 0, a window
// 1280 wide at x 1000 moves to 640. An axis without extent in `area` is not limited.
Rect clamp_to_area(Rect r, Rect area) {
  r.w = std::max(r.w, kMinWidth);
  r.h = std::max(r.h, kMinHeight);
  if (area.w > 0) r.w = std::min(r.w, std::max(area.w, kMinWidth));
  if (area.h > 0) r.h = std::min(r.h, std::max(area.h, kMinHeight));
  // Right and bottom edges first, so a window larger than the area keeps
  // its title bar on screen.
  if (area.w > 0) r.x = std::max(std::min(r.x, area.x + area.w - r.w), area.x);
  if (area.h > 0) r.y = std::max(std::min(r.y, area.y + area.h - r.h), area.y);
  return r;
}

// One axis too large is enough to move both: content 1280 wide with a frame of 52 in an area of
// 1300 becomes 1248 at x 26.
Rect fit_with_frame(Rect content, int frame_w, int frame_h, Rect area) {
  frame_w = std::max(frame_w, 0);
  frame_h = std::max(frame_h, 0);
  if (area.w <= 0 || area.h <= 0) return content;
  if (content.w + frame_w <= area.w && content.h + frame_h <= area.h) return content;
  Rect r = content;
  r.w = std::max(std::min(r.w, area.w - frame_w), kMinWidth);
  r.h = std::max(std::min(r.h, area.h - frame_h), kMinHeight);
  // The frame is taken to be as wide on both sides.
  r.x = area.x + frame_w / 2;
  r.y = area.y + frame_h / 2;
  return r;
}

Placement initial_placement(const std::optional<bridge::WinState>& saved, Rect monitor, Rect workarea) {
  const bool usable = saved && saved->w >= 600 && saved->h >= 400;
  Placement p;
  if (usable) {
    // Limits the unsigned size before the cast, as 3000000000 would not fit an int.
    const auto clip = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 1u << 30)); };
    p.rect = clamp_to_area(Rect{saved->x, saved->y, clip(saved->w), clip(saved->h)}, workarea);
    p.maximized = saved->maximized;
    return p;
  }
  Rect r{0, 0, 1280, 840};
  // In a work area of 1920 × 1040 at the origin this gives 320, 100.
  r.x = workarea.x + (workarea.w - r.w) / 2;
  r.y = workarea.y + (workarea.h - r.h) / 2;
  p.rect = clamp_to_area(r, workarea);
  // A saved state that says maximised still counts, whatever its size.
  p.maximized = saved ? saved->maximized : (monitor.w < 1400 || monitor.h < 900);
  return p;
}

bridge::WinState to_win_state(Rect normal, bool maximized) {
  bridge::WinState s;
  s.x = normal.x;
  s.y = normal.y;
  // A negative size would wrap to a huge unsigned one.
  s.w = static_cast<std::uint32_t>(std::max(normal.w, 0));
  s.h = static_cast<std::uint32_t>(std::max(normal.h, 0));
  s.maximized = maximized;
  return s;
}

}  // namespace shell

void save_window_state(app::AppEnv& env, const ShellHost& shell) {
  auto state = shell.window_state();
  if (!state) return;
  if (auto saved = bridge::set_setting(env, "window", json::Value(state->serialize())); !saved)
    PW_LOG_WARN(kShellTarget, "estado de la ventana: {}", saved.error().message);
}

}  // namespace plumwick::desktop
