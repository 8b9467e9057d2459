/*
 * Turns "plugin:" commands into window operations: permission first, then the name, the label and
 * the window, after which the responder passes to the window. True means the call was answered or
 * handed on; false leaves the responder for the caller.
 */
#include "desktop/shell/window_commands.h"

#include <array>
#include <utility>

#include "desktop/base/permissions.h"

namespace plumwick::desktop::shell {

std::optional<WindowOp> window_op_named(std::string_view command) {
  // Two names share toggle_maximize; a name must match in full.
  static constexpr auto kOps = std::to_array<std::pair<std::string_view, WindowOp>>({
      {"plugin:window|minimize", WindowOp::minimize},
      {"plugin:window|toggle_maximize", WindowOp::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", WindowOp::toggle_maximize},
      {"plugin:window|close", WindowOp::close},
      {"plugin:window|is_maximized", WindowOp::is_maximized},
      {"plugin:window|start_dragging", WindowOp::start_dragging},
      {"plugin:window|show", WindowOp::show},
      {"plugin:window|hide", WindowOp::hide},
      {"plugin:window|set_focus", WindowOp::set_focus},
  });
  for (const auto& [name, op] : kOps)
    if (name == command) return op;
  return std::nullopt;
}

bool serve_plugin_call(Invocation& call, WindowControl* window) {
  if (!call.command.starts_with("plugin:")) return false;
  // Checked before the lookup, so a forbidden command is rejected even if its name is not served
  // here.
  if (auto allowed = permissions::check(call.command); !allowed) {
    call.responder.reject(allowed.error());
    return true;
  }
  auto op = window_op_named(call.command);
  if (!op) return false;
  // A call without a label means the main window.
  std::string_view label = "main";
  if (const json::Value* v = call.args.find("label")) {
    auto text = v->as_string();
    if (!text) {
      call.responder.reject(json::Value("invalid args `label` for command `" + call.command + "`: not a string"));
      return true;
    }
    label = *text;
  }
  if (label != "main") {
    call.responder.reject(json::Value("la ventana " + std::string(label) + " no existe"));
    return true;
  }
  if (!window) {
    call.responder.reject(json::Value("no hay ventana"));
    return true;
  }
  // The responder is moved away here, so the call must not be answered again afterwards.
  window->window_op(*op, std::move(call.responder));
  return true;
}

}  // namespace plumwick::desktop::shell
