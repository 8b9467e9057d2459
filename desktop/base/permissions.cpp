/*
 * Answers whether a command may run by looking its full name up in a constant table of plugin
 * keys. A name without the "plugin:" prefix passes at once, whatever its origin; a prefixed one
 * needs an exact table entry, a local origin and the window "main". Order and size of the table
 * are verified during compilation, and the lookup relies on that order. Nothing here changes at
 * run time, so calls need no locking and no set-up.
 */
#include "desktop/base/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace plumwick::desktop::permissions {
namespace {

// The default sets of the core areas, plus the window commands the
// interface's own title bar needs and the message dialog. Nothing of the
// notification or opener plugins: those serve the back end only.
constexpr auto kGranted = std::to_array<std::string_view>({
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|hide", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|minimize", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_focus",
    "plugin:window|set_title", "plugin:window|show", "plugin:window|start_dragging", "plugin:window|theme",
    "plugin:window|title", "plugin:window|toggle_maximize",
});

// Compares neighbours with a strict less-than, so a repeated key fails just as a misplaced one
// does. Starting at 1 keeps the index i - 1 in range.
constexpr bool sorted() {
  for (size_t i = 1; i < kGranted.size(); ++i)
    if (!(kGranted[i - 1] < kGranted[i])) return false;
  return true;
}
// The binary search in check() needs ascending order: a misplaced key could be missed, and its
// command refused although it is listed. A new key goes in byte order, as
// "plugin:window|set_focus" stands before "plugin:window|set_title".
static_assert(sorted(), "keep the grant table sorted and free of duplicates");
// Adding or removing a key means changing this number too, so the set of grants cannot grow or
// shrink by accident.
static_assert(kGranted.size() == 101);

}  // namespace

Result<void> check(std::string_view command, const CallOrigin& origin) {
  // Success for an unprefixed name says only that the table does not govern it, not that the
  // command exists.
  if (!command.starts_with("plugin:")) return {};
  // Whole keys are compared, so the grant for "plugin:window|minimize" does not cover
  // "plugin:window|minimize2".
  bool granted = std::binary_search(kGranted.begin(), kGranted.end(), command);
  // Every grant is for the embedded interface in the window "main".
  if (granted && origin.local && origin.window == "main") return {};
  // An unlisted command, another window and a non-local origin all end here with the same text, so
  // callers cannot tell which condition failed.
  return err("Command " + std::string(command) + " not allowed by ACL");
}

// The span points at static storage and stays valid for the whole run.
std::span<const std::string_view> granted_plugin_commands() { return kGranted; }

}  // namespace plumwick::desktop::permissions
