// The loopback shell: the interface talks to this process over 127.0.0.1
// (see loopback_server.h for the wire contract). On its own it has no window:
// the interface runs in the user's browser, and showing the window opens a
// launcher file (launcher_file.h) that leads to the launch URL. The native window (webview_window.h) shows the same address
// and serves the window commands through `set_window`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/shell/loopback_server.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

namespace shell {
class WindowControl;
}

struct LoopbackShellOptions {
  uint16_t port = 0;          // 0: the remembered port when free, else a free one
  std::filesystem::path port_file;  // remembers the port between runs (none: not kept)
  bool open_browser = true;   // false for --serve
  std::filesystem::path launcher_dir;  // where launcher files go (launcher_base())
  shell::AssetSource assets;  // the embedded interface
  shell::AttachmentSource attachments;  // the "/att/" addresses (and the native window's "att" scheme)
  size_t max_queued_events = 1024;
};

class LoopbackShell final : public ShellHost, private shell::CallSink {
 public:
  static Result<std::unique_ptr<LoopbackShell>> start(LoopbackShellOptions options);
  ~LoopbackShell() override;

  // "http://127.0.0.1:PORT/#t=TOKEN". Never log it: it holds the token.
  std::string launch_url() const;
  uint16_t port() const;
  const shell::AttachmentSource& attachments() const { return options_.attachments; }
  size_t client_count() const;

  // Blocks until exit() and returns its code; then stops serving.
  int run();

  // The native window behind the "plugin:window|..." commands (null: none).
  void set_window(shell::WindowControl* window);

  void set_invoke_handler(InvokeHandler handler) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void show_window() override;
  void hide_window() override {}
  void set_close_handler(std::function<bool()> on_close) override;
  void pick_paths(FileDialog dialog, DialogDone done) override;
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  void set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) override;
  void exit(int code) override;

 private:
  explicit LoopbackShell(LoopbackShellOptions options);
  bool call(const std::string& name, std::string args_json, shell::Reply& reply) override;

  struct State;
  LoopbackShellOptions options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<shell::LoopbackServer> server_;
};

}  // namespace plumwick::desktop
