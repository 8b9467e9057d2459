// An in-memory ShellHost for tests: records what the application asked of the
// shell and lets a test call commands as the interface would.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "desktop/json/records.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

class RecordingShell final : public ShellHost {
 public:
  struct Answer {
    bool ok = false;
    json::Value value;
  };
  struct Event {
    std::string name;
    json::Value payload;
  };

  // Calls the invoke handler as the interface would. The answer is there once
  // the command has answered (at once, or later from a task); an unknown name
  // is rejected with "Command NAME not found", as the real shell does.
  std::shared_ptr<std::optional<Answer>> invoke(std::string command, json::Value args = json::Object{});
  // Waits up to `timeout_ms` for an answer.
  std::optional<Answer> invoke_wait(std::string command, json::Value args = json::Object{},
                                    int timeout_ms = 5000);

  // Runs the close handler; true when it kept the window open.
  bool request_close();
  void second_instance(std::vector<std::string> args);
  // The next pick_paths answers with this (default: cancelled).
  void script_dialog(Result<std::vector<std::filesystem::path>> answer);

  std::vector<Event> events() const;
  std::vector<std::string> opened() const;  // urls and paths, in order
  std::vector<std::string> window_ops() const;
  std::vector<FileDialog> dialogs() const;
  std::optional<int> exit_code() const;
  // What window_state answers (none: a shell without a window).
  void set_window_state(std::optional<bridge::WinState> state);

  void set_invoke_handler(InvokeHandler handler) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void show_window() override;
  void hide_window() override;
  void raise_window() override;  // recorded as "raise"
  std::optional<bridge::WinState> window_state() const override;
  void set_close_handler(std::function<bool()> on_close) override;
  void pick_paths(FileDialog dialog, DialogDone done) override;
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  void set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) override;
  void exit(int code) override;

 private:
  mutable std::mutex mu_;
  InvokeHandler handler_;
  std::function<bool()> on_close_;
  std::function<void(std::vector<std::string>)> on_second_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::string> window_ops_;
  std::vector<FileDialog> dialogs_;
  std::deque<Result<std::vector<std::filesystem::path>>> dialog_answers_;
  std::optional<int> exit_code_;
  std::optional<bridge::WinState> window_state_;
};

}  // namespace plumwick::desktop
