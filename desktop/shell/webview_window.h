// The main window on Linux: a GTK window whose WebKitGTK web view shows the
// loopback shell's address (the embedded interface), labelled "main".
//
// Calls, events, links and the second start still go through the loopback
// shell; the window adds what only a window has: showing, hiding and raising
// it, the close request (the close handler may keep it open), the title bar's
// window commands, its remembered geometry, and the GTK event loop that
// `run` drives on the main thread. Every method may be called from any
// thread: GTK is only touched on the main thread (other threads hand their
// work over to the loop). The web view only stays on the application's
// origin; links elsewhere go to the system's handler, and it never opens a
// second window.
#pragma once

#include <filesystem>
#include <memory>

#include "desktop/shell/loopback_shell.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

class WebViewWindow final : public ShellHost {
 public:
  // Starts GTK on this thread (which must be the main thread) and builds the
  // window (not shown yet) from the settings "window", "titlebar" and
  // "theme". Fails without a display or when GTK cannot start. The web view
  // keeps its own data (local storage) in DATA_DIR/webview.
  static Result<std::unique_ptr<WebViewWindow>> open(LoopbackShell& loopback, const json::Object& settings,
                                                     const std::filesystem::path& data_dir);
  ~WebViewWindow() override;

  // True once open() started GTK on the main thread (the tray icon uses the
  // same loop).
  static bool toolkit_started();

  // Runs the event loop until exit(), then stops the loopback shell and
  // returns the exit code. Main thread only.
  int run();

  void set_invoke_handler(InvokeHandler handler) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void show_window() override;
  void hide_window() override;
  void raise_window() override;
  std::optional<bridge::WinState> window_state() const override;
  void set_close_handler(std::function<bool()> on_close) override;
  void pick_paths(FileDialog dialog, DialogDone done) override;
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  void set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) override;
  void exit(int code) override;

  struct Gui;

 private:
  WebViewWindow(LoopbackShell& loopback, std::shared_ptr<Gui> gui);
  LoopbackShell& loopback_;
  std::shared_ptr<Gui> gui_;
};

}  // namespace plumwick::desktop
